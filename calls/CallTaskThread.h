#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zvrtc {

// The call client's signalling thread: offers, candidates and the ending of
// a call run here one after the other, so the callers (the GUI thread)
// never wait for a pipeline to start or stop.
class CallTaskThread
{
public:
    CallTaskThread() = default;
    ~CallTaskThread();
    CallTaskThread(const CallTaskThread&) = delete;
    CallTaskThread& operator=(const CallTaskThread&) = delete;

    void start();
    void post(std::function<void()> task);
    // Runs what is queued, then ends the thread.
    void stop();
    // Waits until everything queued before this call has run.
    void drain();

private:
    void run();

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool busy = false;
    std::thread thread;
};

}
