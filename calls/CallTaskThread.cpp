/*
 * Runs posted closures one after another on a worker thread. post() queues under the mutex, and
 * run() takes the front task and calls it with the mutex released, so a task may itself post more
 * work.
 */
#include "calls/CallTaskThread.h"

#include <pthread.h>

namespace zvrtc {

CallTaskThread::~CallTaskThread()
{
    stop();
}

void CallTaskThread::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (thread.joinable())
        return;
    stopping = false;
    thread = std::thread([this] { run(); });
}

void CallTaskThread::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.push_back(std::move(task));
    }
    changed.notify_all();
}

void CallTaskThread::stop()
{
    // Taken out under the lock but joined outside it, because run() needs the mutex to finish the
    // queue.
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        t = std::move(thread);
    }
    changed.notify_all();
    if (t.joinable())
        t.join();
}

void CallTaskThread::drain()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return (tasks.empty() && !busy) || !thread.joinable(); });
}

void CallTaskThread::run()
{
    pthread_setname_np(pthread_self(), "call-signalling");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !tasks.empty(); });
        // Empty here means stopping is set, so tasks still queued at stop() run first.
        if (tasks.empty())
            break;
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        busy = true;
        lock.unlock();
        task();
        lock.lock();
        busy = false;
        changed.notify_all();
    }
}

}
