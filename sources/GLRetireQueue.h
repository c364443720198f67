#pragma once
#include <functional>

class QOpenGLContext;
class QSurface;

// GL objects let go on another thread wait here until the thread that owns
// their context frees them: the video worker runs the queue after each mix.
class GLRetireQueue
{
public:
    // `job` frees objects of `context`; `surface` is what the context was
    // current on when they were made.
    static void post(QOpenGLContext* context, QSurface* surface, std::function<void()> job);
    // Runs the jobs whose context belongs to the calling thread.
    static void runPending();
    static int pending();
};
