/*
 * Captures the screen on a thread of its own and passes each picture to the handler, with the
 * pointer drawn in if wanted. start() launches run(), which paces itself with timed waits on
 * `wake`; stop() and the destructor set `stopRequested` and notify it. Both flags are guarded by
 * `lock`, while the handler is called on the capture thread without it. `Stopped` is the last call
 * of a run and comes before `stoppedSeen` is set.
 */
#include "platform/X11DisplayStream.h"

#include <QDebug>
#include <algorithm>
#include <chrono>
#include <pthread.h>

X11DisplayStream::X11DisplayStream(double fps, bool cursor, Handler h)
    : periodMs(std::max(1, int(1000.0 / fps + 0.5))), showCursor(cursor), handler(std::move(h))
{
    screenSize = desktop.screenSize();
}

X11DisplayStream::~X11DisplayStream()
{
    {
        std::lock_guard<std::mutex> g(lock);
        stopRequested = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

bool X11DisplayStream::start()
{
    if (!desktop.isOpen())
        return false;
    std::unique_lock<std::mutex> g(lock);
    if (thread.joinable() && !stopRequested)
        return true; // already running
    if (thread.joinable()) {
        // A stop that has not finished yet: let it finish first.
        g.unlock();
        // Joined without the lock, because run() needs it to set `stoppedSeen` before it can end.
        thread.join();
        g.lock();
    }
    stopRequested = false;
    stoppedSeen = false;
    thread = std::thread([this] { run(); });
    return true;
}

bool X11DisplayStream::stop(int timeoutMs)
{
    std::unique_lock<std::mutex> g(lock);
    if (!thread.joinable())
        return true;
    stopRequested = true;
    wake.notify_all();
    const bool seen = wake.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return stoppedSeen; });
    g.unlock();
    if (seen)
        joinIfDone();
    // After a timeout the thread stays joinable, and a later start(), stop() or the destructor
    // joins it.
    return seen;
}

void X11DisplayStream::joinIfDone()
{
    if (thread.joinable())
        thread.join();
}

void X11DisplayStream::run()
{
    pthread_setname_np(pthread_self(), "zv-screen-cap");
    using clock = std::chrono::steady_clock;
    X11Image frame;
    X11CursorImage cursor;
    auto next = clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock);
            wake.wait_until(g, next, [this] { return stopRequested; });
            if (stopRequested)
                break;
        }
        next += std::chrono::milliseconds(periodMs);
        if (next < clock::now())
            next = clock::now(); // late: no catching up
        // A failed grab skips this frame and waits for the next period.
        if (!desktop.grabRoot(frame))
            continue;
        if (showCursor && desktop.cursorImage(&cursor))
            blendCursor(frame, cursor);
        // `frame` is reused by the next round, so the pointer is good only during the call.
        handler(FrameComplete, &frame);
    }
    handler(Stopped, nullptr);
    {
        std::lock_guard<std::mutex> g(lock);
        stoppedSeen = true;
    }
    wake.notify_all();
}

void X11DisplayStream::blendCursor(X11Image& frame, const X11CursorImage& cursor)
{
    const int left = cursor.position.x() - cursor.hotspot.x();
    const int top = cursor.position.y() - cursor.hotspot.y();
    for (int y = 0; y < cursor.size.height(); ++y) {
        const int fy = top + y;
        if (fy < 0 || fy >= frame.height)
            continue;
        for (int x = 0; x < cursor.size.width(); ++x) {
            const int fx = left + x;
            if (fx < 0 || fx >= frame.width)
                continue;
            const uint32_t s = cursor.argb[size_t(y) * cursor.size.width() + x];
            const uint32_t a = s >> 24;
            if (a == 0)
                continue;
            uint8_t* p = frame.pixels.data() + size_t(fy) * frame.stride + size_t(fx) * 4;
            const uint32_t inv = 255 - a;
            // The cursor colour is already multiplied by its alpha, so only the background is
            // scaled, with 127 added for rounding. Alpha 128, colour 128 over 200 gives 128 + (200
            // * 127 + 127) / 255 = 228.
            p[0] = uint8_t(std::min<uint32_t>(255, (s & 0xff) + (p[0] * inv + 127) / 255));
            p[1] = uint8_t(std::min<uint32_t>(255, ((s >> 8) & 0xff) + (p[1] * inv + 127) / 255));
            p[2] = uint8_t(std::min<uint32_t>(255, ((s >> 16) & 0xff) + (p[2] * inv + 127) / 255));
            p[3] = 0xff;
        }
    }
}
