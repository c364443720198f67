#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A thread that does one round of work each time it is woken. wake() never
// waits on the work, so a real-time thread can hand work over through it;
// wakes that come while a round runs fold into one more round. stop() wakes
// the thread, lets the round in progress end and joins it: the owner calls it
// before it frees anything the work uses.
class WorkerThread
{
public:
    // `name` shows in debuggers and in the system's thread list (15 bytes kept).
    WorkerThread(std::string name, std::function<void()> work);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Does nothing when already running.
    void start();
    // Any thread.
    void wake();
    // Safe to call more than once, and without start(); never from the work.
    void stop();
    bool isRunning() const;

private:
    void run();

    const std::string name;
    const std::function<void()> work;
    mutable std::mutex lock;
    std::condition_variable woken;
    bool pending = false;
    bool ending = false;
    std::thread thread;
};
