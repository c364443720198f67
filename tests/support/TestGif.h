#pragma once
#include <QColor>
#include <QList>
#include <QSize>
#include <QString>

// Animated GIFs for the tests, written by ffmpeg. Each frame is two-toned:
// the top half in its colour, the bottom half white, so that a reader's
// row order shows.
namespace TestGif {
// Frame i shows colours[i] for delaysMs[i] (a multiple of 10: GIF delays are
// centiseconds). Returns an empty text on success, else why it failed.
QString make(const QString& path, const QList<QColor>& colours, const QList<int>& delaysMs,
             QSize size);
// A well-formed GIF header and trailer with no image in between.
bool makeWithoutFrames(const QString& path);
}
