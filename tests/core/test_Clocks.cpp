#include "core/AudioCatchUp.h"
#include "core/ClockTarget.h"
#include "core/ClockTimeSource.h"
#include "core/Generator.h"
#include "core/Worker.h"
#include "tests/support/ManualClockTime.h"
#include "tests/support/ThreadNames.h"

#include <QThread>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

using ManualTime = ManualClockTime;

struct Tick
{
    int kind;
    unsigned long long time;
    int bytes;
    bool zeroed;
    bool lost = false; // an audio chunk handed on as silence
};

// Records every tick; the first `holdFirst` ticks block until released.
class RecordingTarget : public ClockTarget
{
public:
    void master_video_tick(unsigned long long time, unsigned long long) override { record({1, time, 0, true}); }
    void master_screen_capture_tick(unsigned long long time) override { record({5, time, 0, true}); }
    void master_call_audio_tick(unsigned long long time) override { record({7, time, 0, true}); }
    void master_audio_tick(char* buffer, unsigned long long time, unsigned long long, int bytes) override
    {
        bool zero = true;
        for (int i = 0; i < bytes; ++i)
            zero = zero && buffer[i] == 0;
        // Dirty it: the worker must zero it again before the next tick.
        for (int i = 0; i < bytes; ++i)
            buffer[i] = 0x55;
        record({0, time, bytes, zero});
    }
    void master_audio_lost(char* buffer, unsigned long long time, int bytes) override
    {
        bool zero = true;
        for (int i = 0; i < bytes; ++i)
            zero = zero && buffer[i] == 0;
        record({0, time, bytes, zero, true});
    }

    void holdNext() { std::lock_guard<std::mutex> l(m); hold = true; }
    void release() { std::lock_guard<std::mutex> l(m); hold = false; cv.notify_all(); }
    bool waitTicks(size_t n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 5s, [&] { return ticks.size() >= n; });
    }
    std::vector<Tick> snapshot() { std::lock_guard<std::mutex> l(m); return ticks; }

private:
    void record(Tick t)
    {
        std::unique_lock<std::mutex> l(m);
        ticks.push_back(t);
        cv.notify_all();
        cv.wait(l, [&] { return !hold; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<Tick> ticks;
    bool hold = false;
};

struct ClockRig
{
    ClockRig(int kind, int rate) : time(new ManualTime), gen(kind, rate, &target, nullptr, time) {}
    ~ClockRig()
    {
        target.release();
        gen.requestInterruption();
        gen.wait();
    }
    void start()
    {
        // The worker must be at its gate before the first firing, as the
        // engine's start order ensures; otherwise the firing at 0 is dropped.
        while (gen.worker->ready.load() != 1)
            QThread::usleep(100);
        gen.start();
        time->waitIdle();
    }
    RecordingTarget target;
    ManualTime* time;
    Generator gen;
};

} // namespace

TEST(Clocks, PeriodsAndBuffers)
{
    RecordingTarget t;
    Generator video(1, 25, &t), screen(5, 25, &t), audio(0, 50, &t), call(7, 100, &t);
    EXPECT_EQ(video.periodUs, 40000);
    EXPECT_EQ(audio.periodUs, 20000);
    EXPECT_EQ(call.periodUs, 10000);
    EXPECT_EQ(audio.worker->audioBytes, 3528);
    EXPECT_EQ(video.worker->audioBytes, 0);
    EXPECT_EQ(video.worker->parent(), &video);
}

TEST(Clocks, SlowVideoTickRunsOncePendingThenKeepsSchedule)
{
    ClockRig rig(1, 25);
    rig.target.holdNext();
    rig.start(); // fires at 0: the first tick starts and is held
    ASSERT_TRUE(rig.target.waitTicks(1));

    rig.time->advanceTo(40); // fires during the tick: one release pending
    rig.time->advanceTo(50);
    rig.target.release(); // the tick took 50 ms
    ASSERT_TRUE(rig.target.waitTicks(2));
    rig.time->advanceTo(80);
    ASSERT_TRUE(rig.target.waitTicks(3));

    const auto ticks = rig.target.snapshot();
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].time, 0u);
    EXPECT_EQ(ticks[1].time, 40u);
    EXPECT_EQ(ticks[2].time, 80u);
    for (const Tick& t : ticks)
        EXPECT_EQ(t.kind, 1);
}

// A picture is stamped with its tick's time, so a late one is simply dropped.
TEST(Clocks, VideoOverrunDropsFiringsWithoutCatchUp)
{
    ClockRig rig(1, 25);
    rig.target.holdNext();
    rig.start();
    ASSERT_TRUE(rig.target.waitTicks(1));
    for (long long t = 40; t <= 240; t += 40)
        rig.time->advanceTo(t);
    EXPECT_EQ(rig.gen.worker->tickCount.load(), 7u); // 0 and six more, all counted
    rig.time->advanceTo(260);
    rig.target.release();
    ASSERT_TRUE(rig.target.waitTicks(2));
    rig.time->advanceTo(279);
    rig.time->advanceTo(280);
    ASSERT_TRUE(rig.target.waitTicks(3));

    const auto ticks = rig.target.snapshot();
    ASSERT_EQ(ticks.size(), 3u); // the five dropped firings never run
    const ClockCounts counts = rig.gen.counts();
    EXPECT_EQ(counts.ticks, 3u);
    EXPECT_EQ(counts.skipped, 5u);
    EXPECT_EQ(counts.caughtUp, 0u);
    EXPECT_EQ(ticks[0].time, 0u);
    EXPECT_EQ(ticks[1].time, 240u);
    EXPECT_EQ(ticks[2].time, 280u);
}

// The outputs stamp sound by its sample count: the audio worker hands on every
// chunk due by the time it is released, each with its own time, so a long
// tick never moves the sound against the pictures.
TEST(Clocks, AudioOverrunMakesUpEveryChunkInOrder)
{
    ClockRig rig(0, 50);
    rig.target.holdNext();
    rig.start();
    ASSERT_TRUE(rig.target.waitTicks(1));
    for (long long t = 20; t <= 120; t += 20)
        rig.time->advanceTo(t);
    EXPECT_EQ(rig.gen.worker->tickCount.load(), 7u);
    rig.time->advanceTo(130);
    rig.target.release(); // the tick took 130 ms
    ASSERT_TRUE(rig.target.waitTicks(7));
    rig.time->advanceTo(139);
    rig.time->advanceTo(140);
    ASSERT_TRUE(rig.target.waitTicks(8));

    const auto ticks = rig.target.snapshot();
    ASSERT_EQ(ticks.size(), 8u); // 0 to 140 ms: 8 chunks, none missing
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].kind, 0);
        EXPECT_EQ(ticks[i].time, 20u * i);
        EXPECT_EQ(ticks[i].bytes, 3528);
        EXPECT_TRUE(ticks[i].zeroed) << i;
        EXPECT_FALSE(ticks[i].lost) << i;
    }
    const ClockCounts counts = rig.gen.counts();
    EXPECT_EQ(counts.skipped, 5u);
    EXPECT_EQ(counts.caughtUp, 5u);
    EXPECT_EQ(counts.silenced, 0u);
}

// After a stall longer than the catch-up bound, the oldest chunks go out as
// silence (still one per 20 ms of the clock), the last second is mixed.
TEST(Clocks, AudioStallBeyondTheBoundFillsSilenceFirst)
{
    ClockRig rig(0, 50);
    rig.target.holdNext();
    rig.start();
    ASSERT_TRUE(rig.target.waitTicks(1));
    const long long stall = 3000;
    for (long long t = 20; t <= stall; t += 20)
        rig.time->advanceTo(t);
    rig.target.release();
    const size_t due = stall / 20 + 1;
    ASSERT_TRUE(rig.target.waitTicks(due));

    const auto ticks = rig.target.snapshot();
    ASSERT_EQ(ticks.size(), due);
    const size_t mixed = AudioCatchUp::kMaxMixed;
    for (size_t i = 0; i < ticks.size(); ++i) {
        ASSERT_EQ(ticks[i].time, 20u * i);
        // The first tick ran before the stall; then silence, then the mix.
        EXPECT_EQ(ticks[i].lost, i > 0 && i < due - mixed) << i;
        EXPECT_TRUE(ticks[i].zeroed) << i;
    }
    const ClockCounts counts = rig.gen.counts();
    EXPECT_EQ(counts.caughtUp, due - 2);
    EXPECT_EQ(counts.silenced, due - 1 - mixed);
}

// The catch-up arithmetic on its own: what a release owes, for releases at
// any time and in any order.
TEST(Clocks, CatchUpPlans)
{
    struct Step { unsigned long long time; unsigned long long silent, mixed; };
    struct Case { const char* name; int period; unsigned long long bound; std::vector<Step> steps; };
    const std::vector<Case> cases = {
        {"on time", 20, 50, {{0, 0, 1}, {20, 0, 1}, {40, 0, 1}}},
        {"late release", 20, 50, {{0, 0, 1}, {120, 0, 6}, {140, 0, 1}}},
        {"a time already done owes nothing", 20, 50, {{0, 0, 1}, {40, 0, 2}, {40, 0, 0}, {20, 0, 0}}},
        {"between grid points", 20, 50, {{0, 0, 1}, {39, 0, 1}, {41, 0, 1}}},
        {"first release late", 20, 50, {{100, 0, 6}}},
        {"beyond the bound", 20, 4, {{0, 0, 1}, {200, 6, 4}, {220, 0, 1}}},
        {"ten-minute stall", 20, 50, {{0, 0, 1}, {600000, 29950, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioCatchUp catchUp(c.period, c.bound);
        unsigned long long total = 0;
        for (const Step& s : c.steps) {
            const AudioCatchUp::Plan p = catchUp.release(s.time);
            EXPECT_EQ(p.silent, s.silent) << s.time;
            EXPECT_EQ(p.mixed, s.mixed) << s.time;
            total += p.silent + p.mixed;
        }
        // However it went, the chunks handed on match the clock's time.
        EXPECT_EQ(total, catchUp.chunksDone());
        EXPECT_EQ(catchUp.nextChunkTime(), catchUp.chunksDone() * c.period);
    }
}

TEST(Clocks, KindsCallTheirTicks)
{
    const std::pair<int, int> kinds[] = {{1, 25}, {5, 25}, {0, 50}, {7, 100}};
    for (auto [kind, rate] : kinds) {
        ClockRig rig(kind, rate);
        rig.start();
        ASSERT_TRUE(rig.target.waitTicks(1));
        rig.time->advanceTo(1000 / rate);
        ASSERT_TRUE(rig.target.waitTicks(2));
        const auto ticks = rig.target.snapshot();
        EXPECT_EQ(ticks[0].kind, kind);
        EXPECT_EQ(ticks[1].time, unsigned(1000 / rate)) << kind;
    }
}

TEST(Clocks, InterruptionWakesAWaitingWorker)
{
    ClockRig rig(1, 25);
    rig.start();
    ASSERT_TRUE(rig.target.waitTicks(1));
    rig.time->advanceTo(39); // no firing: the worker waits at its gate
    rig.gen.requestInterruption();
    ASSERT_TRUE(rig.gen.wait(5000));
    EXPECT_TRUE(rig.gen.worker->wait(5000));
    EXPECT_EQ(rig.target.snapshot().size(), 1u);
}

TEST(Clocks, StatisticsWindow)
{
    ClockRig rig(1, 25);
    rig.start();
    ASSERT_TRUE(rig.target.waitTicks(1));
    rig.time->advanceTo(40);
    EXPECT_EQ(rig.gen.worker->tickCount.load(), 2u);
    rig.gen.worker->updateStat();
    EXPECT_EQ(rig.gen.worker->tickCount.load(), 0u);
    EXPECT_EQ(rig.gen.worker->statWindows.load(), 1);
}

// `top -H` tells each clock's two threads apart by name.
TEST(Clocks, ThreadsCarryTheirClocksName)
{
    struct Case { int kind; int rate; QString clock; QString worker; };
    const std::vector<Case> cases = {
        {1, 25, "zv-video-clk", "zv-video-wrk"},
        {0, 50, "zv-audio-clk", "zv-audio-wrk"},
        {5, 25, "zv-screen-clk", "zv-screen-wrk"},
        {7, 100, "zv-call-clk", "zv-call-wrk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock.toStdString());
        ClockRig rig(c.kind, c.rate);
        rig.start();
        const QStringList names = ThreadNames::names();
        EXPECT_EQ(names.count(c.clock), 1);
        EXPECT_EQ(names.count(c.worker), 1);
    }
}
