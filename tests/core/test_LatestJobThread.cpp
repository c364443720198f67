// The loader thread of the picture layers: only the latest choice runs to
// its end, a running one gives up when superseded, and stopping is prompt.
#include "core/LatestJobThread.h"
#include "tests/support/TestEnv.h"

#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A job that works in small steps until it is superseded or has done
// `steps` of them, and records how it ended.
struct Log
{
    std::mutex mutex;
    std::vector<std::pair<int, bool>> ended; // job number, finished (not given up)
    std::atomic<int> started{-1};
};

LatestJobThread::Job stepper(Log& log, int number, int steps)
{
    return [&log, number, steps](const std::function<bool()>& superseded) {
        log.started = number;
        int done = 0;
        while (done < steps && !superseded()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++done;
        }
        std::lock_guard<std::mutex> lock(log.mutex);
        log.ended.emplace_back(number, done == steps);
    };
}

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

const int kLong = 1000000; // steps: never finishes unless given up

} // namespace

TEST(LatestJobThread, OnlyTheLatestChoiceRunsToItsEnd)
{
    Log log;
    LatestJobThread thread;
    thread.post(stepper(log, 1, kLong));
    ASSERT_TRUE(waitFor([&] { return log.started == 1; }, TestEnv::scaledMs(10000)));
    // Two more while the first runs: the first gives up, the second is
    // replaced before it starts or gives up too, the third finishes.
    thread.post(stepper(log, 2, kLong));
    thread.post(stepper(log, 3, 5));
    ASSERT_TRUE(thread.waitIdle(TestEnv::scaledMs(10000)));
    std::lock_guard<std::mutex> lock(log.mutex);
    ASSERT_GE(log.ended.size(), 2u);
    EXPECT_EQ(log.ended.front(), std::make_pair(1, false));
    EXPECT_EQ(log.ended.back(), std::make_pair(3, true));
    if (log.ended.size() == 3)
        EXPECT_EQ(log.ended[1], std::make_pair(2, false));
    EXPECT_LE(log.ended.size(), 3u);
}

TEST(LatestJobThread, CancelAndStopGiveUpWhatRunsAndAPostAfterAStopRuns)
{
    const struct {
        const char* what;
        void (LatestJobThread::*end)();
    } cases[] = {{"cancel", &LatestJobThread::cancel}, {"stop", &LatestJobThread::stop}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Log log;
        LatestJobThread thread;
        thread.post(stepper(log, 1, kLong));
        ASSERT_TRUE(waitFor([&] { return log.started == 1; }, TestEnv::scaledMs(10000)));
        thread.post(stepper(log, 2, 5)); // waiting: dropped
        (thread.*c.end)();
        ASSERT_TRUE(thread.waitIdle(TestEnv::scaledMs(10000)));
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            const std::vector<std::pair<int, bool>> expected{{1, false}};
            EXPECT_EQ(log.ended, expected);
        }
        thread.post(stepper(log, 3, 5));
        ASSERT_TRUE(thread.waitIdle(TestEnv::scaledMs(10000)));
        std::lock_guard<std::mutex> lock(log.mutex);
        ASSERT_EQ(log.ended.size(), 2u);
        EXPECT_EQ(log.ended.back(), std::make_pair(3, true));
    }
}

TEST(LatestJobThread, DestroyingItWhileAJobRunsGivesTheJobUp)
{
    Log log;
    {
        LatestJobThread thread;
        thread.post(stepper(log, 1, kLong));
        ASSERT_TRUE(waitFor([&] { return log.started == 1; }, TestEnv::scaledMs(10000)));
    }
    std::lock_guard<std::mutex> lock(log.mutex);
    const std::vector<std::pair<int, bool>> expected{{1, false}};
    EXPECT_EQ(log.ended, expected);
}
