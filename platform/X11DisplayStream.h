#pragma once
#include "platform/X11Desktop.h"

#include <QSize>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Frames of the whole screen at a steady rate, taken on a thread of its own
// and handed to a handler there. When stopped, the handler hears status
// `Stopped` once from that thread.
class X11DisplayStream
{
public:
    enum Status { FrameComplete = 0, Stopped = 3 };
    // `frame` is null with `Stopped`. The handler may take the pixels (swap).
    using Handler = std::function<void(int status, X11Image* frame)>;

    // `showCursor` lays the system pointer into every frame.
    X11DisplayStream(double fps, bool showCursor, Handler handler);
    ~X11DisplayStream();
    X11DisplayStream(const X11DisplayStream&) = delete;
    X11DisplayStream& operator=(const X11DisplayStream&) = delete;

    // The screen's pixel size; empty without a display.
    QSize size() const { return screenSize; }
    bool start();
    // Asks the thread to stop and waits up to `timeoutMs` for it; false when
    // it did not report in time (it is joined at destruction then).
    bool stop(int timeoutMs);

    // Lays a premultiplied ARGB pointer picture over a BGRA frame.
    static void blendCursor(X11Image& frame, const X11CursorImage& cursor);

private:
    void run();
    void joinIfDone();

    X11Desktop desktop;
    QSize screenSize;
    const int periodMs;
    const bool showCursor;
    Handler handler;
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stopRequested = false;
    bool stoppedSeen = true;
};
