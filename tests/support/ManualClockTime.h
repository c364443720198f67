#pragma once
#include "core/ClockTimeSource.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Time that moves only when the test says so. The generator's sleeps block
// until the test has moved the time past their end.
class ManualClockTime : public ClockTimeSource
{
public:
    void startTiming() override {}
    long long elapsedMs() override
    {
        std::lock_guard<std::mutex> l(m);
        return now;
    }
    void sleepMs(long long ms) override
    {
        std::unique_lock<std::mutex> l(m);
        wakeAt = now + std::max(ms, 1LL);
        sleeping = true;
        cv.notify_all();
        while (now < wakeAt && !QThread::currentThread()->isInterruptionRequested())
            cv.wait_for(l, std::chrono::milliseconds(5));
        sleeping = false;
    }
    // Moves the time and waits until the generator has done all it does at
    // that time and sleeps again.
    void advanceTo(long long t)
    {
        std::unique_lock<std::mutex> l(m);
        now = t;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(5), [&] { return sleeping && wakeAt > now; });
    }
    void waitIdle()
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(5), [&] { return sleeping && wakeAt > now; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    long long now = 0;
    long long wakeAt = 0;
    bool sleeping = false;
};

