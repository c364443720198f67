#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Runs jobs one at a time on a thread of its own, where only the latest one
// asked for matters: a job posted while another waits replaces it, and the
// one running is told (through the test it is handed) that it is superseded
// and should give up. The thread starts with the first job.
class LatestJobThread
{
public:
    // `superseded` turns true once a newer job is posted, cancel() is called
    // or the thread is stopping; a job checks it between steps.
    using Job = std::function<void(const std::function<bool()>& superseded)>;

    LatestJobThread() = default;
    // stop().
    ~LatestJobThread();
    LatestJobThread(const LatestJobThread&) = delete;
    LatestJobThread& operator=(const LatestJobThread&) = delete;

    void post(Job job);
    // Drops the waiting job and supersedes the running one.
    void cancel();
    // cancel(), then waits for the running job to give up and ends the
    // thread; nothing runs after it returns. A later post starts it again.
    void stop();
    // Until no job waits or runs; false after timeoutMs.
    bool waitIdle(int timeoutMs);

private:
    void run(unsigned myEpoch);

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    Job waiting;
    int running = 0; // jobs under way (an ending thread's and a new one's)
    unsigned epoch = 0; // raised by stop: the thread started before it ends
    std::atomic<unsigned> latest{0}; // raised by post, cancel and stop
    std::thread thread;
};
