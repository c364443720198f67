#pragma once
#include "core/GIFFrameDecoder.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

// Plays an animated picture. Frames are handed out scaled, flipped for GL
// (first row = bottom) and converted to RGBA 8888, so that the video tick
// only compares a time and takes a shared copy. Always loops.
//
// Memory is bounded: when all frames together take at most
// wholeFileBudget bytes (256 MiB, about 30 frames at 1920x1080) they are
// decoded up front. Above it only frame 0 is kept and the others are decoded
// as they come due by a GIFFrameDecoder thread that keeps up to aheadFrames
// of them (and at most aheadBytes) ready: however many frames the file has,
// a reader then holds frame 0, the ready ones, the one being made and the
// decoder's canvas, about 50 MB at 1920x1080. Files whose canvas or scaled
// frames exceed PictureLoader's limits are refused before decoding.
class GIFReader : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 wholeFileBudget = qint64(256) << 20;
    static constexpr int aheadFrames = 3;
    static constexpr qint64 aheadBytes = qint64(64) << 20;

    explicit GIFReader(QObject* parent = nullptr);

    // Decodes `path` (at least its first frame). Both sizes above 0: every
    // frame stretched to width x height; only height: scaled to that height,
    // aspect kept; otherwise as the file has it. Returns the size of the
    // frames, or (-1, -1) when none could be decoded (the reason is logged).
    // `giveUp`, asked between frames, abandons the decoding: no frames then,
    // and (-1, -1).
    QSize openFile(QString path, int width, int height, const std::function<bool()>& giveUp = {});
    // The frame due at `now` (milliseconds on the caller's clock), or a null
    // image while the current one's delay has not run out. Frames decoded as
    // they come due that are not ready yet stay due: the next call that finds
    // one ready hands it out, and the timing catches up from there.
    QImage getNextFrame(unsigned long long now);
    // The next getNextFrame starts the animation again from frame 0.
    void seekToBegin();

    // Exchanges the decoded files of two readers: a layer decodes into a spare
    // reader away from its lock and swaps it in under the lock.
    void swap(GIFReader& other);

    int getFrameCount() const { return frameCount; }
    // Whether the frames after the first are decoded as they come due.
    bool decodesAsDue() const { return decoder != nullptr; }

private:
    QList<QImage> frames;     // every frame, or frame 0 alone when decoded as due
    QVector<quint16> delays;  // one per frame in `frames`
    int frameCount = 0;
    int loopCount = 0; // logged only: playback always loops
    int index = -1;    // frames handed out since the last start; -1 = nothing opened
    unsigned long long nextTime = 0;
    std::unique_ptr<GIFFrameDecoder> decoder;
};
