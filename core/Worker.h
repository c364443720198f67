#pragma once
#include "core/AudioCatchUp.h"

#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <vector>

class ClockTarget;
class QTimer;

// Does one clock's tick work. Released by its generator through the gate; at
// most one release is ever pending, so a slow tick drops firings instead of
// queueing a burst of catch-up ticks. The audio worker alone makes up the
// chunks of the firings it lost (see AudioCatchUp): the outputs stamp sound
// by its sample count, so a lost chunk would move the sound for good.
class Worker : public QThread
{
    Q_OBJECT
public:
    Worker(ClockTarget* manager, int kind, int rate, QObject* parent = nullptr);
    ~Worker() override;

    void start_stat();
    // Called by the generator on each firing.
    void fire(unsigned long long time);
    // Wakes the worker without a firing (to see an interruption request).
    void openGate() { gate.release(); }

    ClockTarget* manager;
    const int kind;
    const int rate;
    std::atomic<int> ready{0};
    std::atomic<unsigned long long> tickTime{0};
    std::atomic<unsigned long long> tickCount{0};
    std::atomic<int> statWindows{0};
    // Running totals since start: firings, and firings dropped because a
    // release was already pending.
    std::atomic<unsigned long long> firedTotal{0};
    std::atomic<unsigned long long> skippedTotal{0};
    // Audio only: chunks made up for lost firings, and those of them handed
    // on as silence.
    std::atomic<unsigned long long> caughtUpTotal{0};
    std::atomic<unsigned long long> silencedTotal{0};
    int audioBytes = 0;

public slots:
    void updateStat();

protected:
    void run() override;

private:
    // Every chunk due by `time` (the release's scheduled time), in order.
    void runAudio(unsigned long long time);
    QSemaphore gate{0};
    QTimer* statTimer = nullptr;
    std::vector<char> audioBuffer;
    AudioCatchUp catchUp;
};
