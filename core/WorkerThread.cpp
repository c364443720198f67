/*
 * Runs `work` on its own thread in rounds. The flags and the thread handle change under `lock`,
 * which run gives up during a round so that wake does not wait.
 */
#include "core/WorkerThread.h"

#include <pthread.h>

WorkerThread::WorkerThread(std::string name, std::function<void()> work)
    : name(std::move(name)), work(std::move(work))
{
}

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::start()
{
    std::lock_guard<std::mutex> l(lock);
    if (thread.joinable())
        return;
    ending = false;
    pending = false;
    thread = std::thread([this] { run(); });
}

void WorkerThread::wake()
{
    {
        std::lock_guard<std::mutex> l(lock);
        pending = true;
    }
    woken.notify_one();
}

void WorkerThread::stop()
{
    std::thread ended;
    {
        std::lock_guard<std::mutex> l(lock);
        if (!thread.joinable())
            return;
        ending = true;
        // Moved out under the lock, so a second stop finds nothing to join. The join happens
        // outside it, because run needs the lock to see `ending`.
        ended = std::move(thread);
    }
    woken.notify_one();
    ended.join();
}

bool WorkerThread::isRunning() const
{
    std::lock_guard<std::mutex> l(lock);
    return thread.joinable();
}

void WorkerThread::run()
{
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
        woken.wait(l, [this] { return pending || ending; });
        // Tested before the work, so a wake still pending at stop is dropped.
        if (ending)
            return;
        pending = false;
        l.unlock();
        work();
        l.lock();
    }
}
