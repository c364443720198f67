/*
 * Runs one clock's ticks on a thread of its own. The generator's fire stores the time and releases
 * the gate; run waits there and calls the manager's method for its kind. `ready` is 1 when a
 * firing may release the gate and 0 while a release is pending, which is how the two threads agree
 * without a lock.
 */
#include "core/Worker.h"
#include "core/ClockTarget.h"

#include <QDebug>
#include <QTimer>
#include <cstring>

Worker::Worker(ClockTarget* manager, int kind, int rate, QObject* parent)
    : QThread(parent), manager(manager), kind(kind), rate(rate), catchUp(rate > 0 ? 1000 / rate : 1)
{
    if (kind == 0) {
        // Splits 176400 bytes into `rate` chunks, 1764 bytes each at a rate of 100. The rate must
        // not be 0 for this kind.
        audioBytes = 176400 / rate;
        audioBuffer.assign(static_cast<size_t>(audioBytes), 0);
        qDebug() << "AUDIO BUFFER:" << audioBytes;
    }
}

Worker::~Worker()
{
    delete statTimer;
}

void Worker::start_stat()
{
    tickCount = 0;
    statWindows = 0;
    statTimer = new QTimer();
    connect(statTimer, &QTimer::timeout, this, &Worker::updateStat);
    statTimer->start(10000);
}

void Worker::updateStat()
{
    statWindows++;
    tickCount = 0;
}

void Worker::fire(unsigned long long time)
{
    tickCount++;
    firedTotal++;
    // Stored before the release, and for skipped firings too: if 60 is skipped while 50 is
    // pending, the tick runs with 60.
    tickTime = time;
    int expected = 1;
    if (ready.compare_exchange_strong(expected, 0))
        gate.release();
    else
        skippedTotal++;
}

void Worker::run()
{
    ready = 1;
    for (;;) {
        gate.acquire();
        // openGate also wakes the thread, so an interruption is checked before any tick work.
        if (isInterruptionRequested())
            break;
        // Ready again before the work, so a firing during this tick leaves one
        // pending release.
        ready = 1;
        const unsigned long long time = tickTime;
        switch (kind) {
        case 0:
            runAudio(time);
            break;
        case 1:
            manager->master_video_tick(time, 0);
            break;
        case 7:
            manager->master_call_audio_tick(time);
            break;
        default:
            manager->master_screen_capture_tick(time);
            break;
        }
    }
    manager->master_clock_ends(kind);
}

void Worker::runAudio(unsigned long long time)
{
    const unsigned long long period = 1000ULL / static_cast<unsigned long long>(rate);
    const unsigned long long first = catchUp.nextChunkTime();
    const AudioCatchUp::Plan plan = catchUp.release(time);
    const unsigned long long total = plan.silent + plan.mixed;
    if (total > 1)
        caughtUpTotal += total - 1;
    silencedTotal += plan.silent;
    for (unsigned long long i = 0; i < total; ++i) {
        // A stop does not wait for the rest of a burst.
        if (i > 0 && isInterruptionRequested())
            break;
        std::memset(audioBuffer.data(), 0, audioBuffer.size());
        // At a rate of 100 and a first time of 500, one silent and two mixed chunks go out for
        // 500, 510 and 520, silence first.
        const unsigned long long at = first + i * period;
        if (i < plan.silent)
            manager->master_audio_lost(audioBuffer.data(), at, audioBytes);
        else
            manager->master_audio_tick(audioBuffer.data(), at, 0, audioBytes);
    }
}
