/*
 * Passes jobs to a background thread through a single waiting slot. A job notes the `latest`
 * counter when picked up and is superseded once post, cancel or stop raises it. stop() also raises
 * `epoch`, which ends the old thread even if a later post has already started another.
 */
#include "core/LatestJobThread.h"

#include <chrono>
#include <utility>

LatestJobThread::~LatestJobThread()
{
    stop();
}

void LatestJobThread::post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++latest;
        waiting = std::move(job);
        if (!thread.joinable())
            thread = std::thread([this, e = epoch] { run(e); });
    }
    // Wakes all, since an ending thread and its successor may both be waiting.
    wake.notify_all();
}

void LatestJobThread::cancel()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++latest;
    waiting = nullptr;
    idle.notify_all();
}

void LatestJobThread::stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++epoch;
        ++latest;
        waiting = nullptr;
        ending.swap(thread);
    }
    wake.notify_all();
    // Joined without the mutex, which run() needs to finish.
    if (ending.joinable())
        ending.join();
    idle.notify_all();
}

bool LatestJobThread::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return running == 0 && !waiting; });
}

void LatestJobThread::run(unsigned myEpoch)
{
    for (;;) {
        Job job;
        unsigned ticket = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return epoch != myEpoch || waiting; });
            if (epoch != myEpoch)
                return;
            job = std::move(waiting);
            waiting = nullptr;
            // Read under the lock that takes the job: picked up at 1, it is superseded when a post
            // makes `latest` 2.
            ticket = latest;
            ++running;
        }
        job([this, ticket] { return latest.load() != ticket; });
        // The job's captures go here, off the caller's thread.
        job = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            --running;
        }
        idle.notify_all();
    }
}
