#pragma once
#include <QColor>
#include <QList>
#include <QSize>
#include <QString>

// Animated GIFs for the tests and benchmarks, written by ffmpeg or by hand.
// Each frame is two-toned: the top half in its colour, the bottom half
// white, so that a reader's row order shows.
namespace TestGif {
// Frame i shows colours[i] for delaysMs[i] (a multiple of 10: GIF delays are
// centiseconds). Returns an empty text on success, else why it failed.
QString make(const QString& path, const QList<QColor>& colours, const QList<int>& delaysMs,
             QSize size);
// A well-formed GIF header and trailer with no image in between.
bool makeWithoutFrames(const QString& path);
// Many frames, fast, written here without ffmpeg: frame i shows
// colours[i % colours.size()] in its top half and white below, for
// delaysMs[i % delaysMs.size()] (multiples of 10). Every frame covers the
// whole picture, so each decodes to a full picture however small the file.
QString makeLong(const QString& path, QSize size, int frameCount, const QList<int>& delaysMs,
                 const QList<QColor>& colours);
// A small GIF whose logical screen (the canvas a decoder composes frames
// on) is `screen` while its only frame is 1 x 1.
bool makeWithScreen(const QString& path, QSize screen);
}
