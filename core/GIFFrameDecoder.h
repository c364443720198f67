#pragma once
#include <QImage>
#include <QSize>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Decodes an animated picture's frames on a thread of its own, in play order
// and looping, keeping at most `depth` of them ready: however long or large
// the animation, it holds a few frames and the decoder's own canvas. The
// reader that owns it holds frame 0, so frame 0 of the first pass (and of
// each restart) is decoded only to build the canvas, not delivered.
class GIFFrameDecoder
{
public:
    GIFFrameDecoder(const QString& path, QSize want, int frameCount, int depth);
    // Stops and joins the thread (at most the one frame it is decoding).
    ~GIFFrameDecoder();
    GIFFrameDecoder(const GIFFrameDecoder&) = delete;
    GIFFrameDecoder& operator=(const GIFFrameDecoder&) = delete;

    // The next frame in play order and its delay (ms), when it is ready.
    // Never waits: a frame not decoded yet is simply not there.
    bool take(QImage* frame, int* delay);
    // Starts over: the next frame delivered is frame 1.
    void restart();

    // A decoded frame as readers hand it out: fitted to `want`
    // (PictureLoader::fittedSize), rows bottom first, RGBA 8888.
    static QImage prepare(const QImage& decoded, QSize want);

private:
    struct Ready
    {
        QImage frame;
        int delay;
    };

    void run();

    const QString path;
    const QSize want;
    const int frameCount;
    const int depth;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Ready> ready;
    unsigned generation = 0; // raised by restart
    bool stopping = false;
    std::thread thread; // last: starts once everything above exists
};
