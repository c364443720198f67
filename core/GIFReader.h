#pragma once
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVector>

// Plays an animated picture. Every frame is decoded up front, already scaled,
// flipped for GL (first row = bottom) and converted to RGBA 8888, so that the
// video tick only compares a time and hands out a shared copy. Always loops.
class GIFReader : public QObject
{
    Q_OBJECT
public:
    explicit GIFReader(QObject* parent = nullptr);

    // Decodes `path`. Both sizes above 0: every frame stretched to
    // width x height; only height: scaled to that height, aspect kept;
    // otherwise as the file has it. Returns the size of the last frame, or
    // (-1, -1) when none could be decoded (the reason is logged).
    QSize openFile(QString path, int width, int height);
    // The frame due at `now` (milliseconds on the caller's clock), or a null
    // image while the current one's delay has not run out.
    QImage getNextFrame(unsigned long long now);
    // The next getNextFrame starts the animation again from frame 0.
    void seekToBegin();

    // Exchanges the decoded files of two readers: a layer decodes into a spare
    // reader away from its lock and swaps it in under the lock.
    void swap(GIFReader& other);

    int getFrameCount() const { return frameCount; }

private:
    QList<QImage> frames;
    QVector<quint16> delays;
    int frameCount = 0;
    int loopCount = 0; // logged only: playback always loops
    int index = -1;    // frames handed out since the last start; -1 = nothing opened
    unsigned long long nextTime = 0;
};
