/*
 * Keeps jobs that delete GL objects in one list for the whole process, guarded by a mutex. Posting
 * works from any thread; running takes out the jobs whose context lives in the calling thread and
 * makes that context current around each. Jobs whose context has been destroyed are dropped
 * without running.
 */
#include "sources/GLRetireQueue.h"

#include <QMutex>
#include <QOpenGLContext>
#include <QPointer>
#include <QThread>
#include <vector>

namespace {
struct Job
{
    // This pointer clears itself when the context is destroyed; `surface` does not, so it must
    // outlive the job.
    QPointer<QOpenGLContext> context;
    QSurface* surface;
    std::function<void()> run;
};
QMutex queueLock;
std::vector<Job> jobs;
} // namespace

void GLRetireQueue::post(QOpenGLContext* context, QSurface* surface, std::function<void()> job)
{
    if (!context || !job)
        return;
    QMutexLocker lock(&queueLock);
    jobs.push_back({context, surface, std::move(job)});
}

void GLRetireQueue::runPending()
{
    // Jobs are moved out under the lock and run after it is released, so a job may itself post
    // without a deadlock.
    std::vector<Job> mine;
    {
        QMutexLocker lock(&queueLock);
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (!it->context) {
                it = jobs.erase(it); // the context went, and its objects with it
            } else if (it->context->thread() == QThread::currentThread()) {
                mine.push_back(std::move(*it));
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Job& job : mine) {
        QOpenGLContext* previous = QOpenGLContext::currentContext();
        QSurface* previousSurface = previous ? previous->surface() : nullptr;
        if (previous != job.context && !job.context->makeCurrent(job.surface))
            continue;
        job.run();
        if (previous != job.context) {
            job.context->doneCurrent();
            if (previous)
                previous->makeCurrent(previousSurface);
        }
    }
}

int GLRetireQueue::pending()
{
    QMutexLocker lock(&queueLock);
    return int(jobs.size());
}
