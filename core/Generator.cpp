/*
 * Turns a clock into evenly spaced ticks for one worker thread. The constructor starts the worker
 * at once, while the clock itself waits for its own start. run() then passes each due time to the
 * worker's fire(), and once interrupted it ends the worker before returning.
 */
#include "core/Generator.h"
#include "core/ClockTimeSource.h"
#include "core/Worker.h"

#include <QDebug>

namespace {
// What `top -H` shows for a clock's threads (at most 15 bytes on Linux).
QString threadName(int kind, const char* role)
{
    const char* clock = kind == 0 ? "audio" : kind == 1 ? "video" : kind == 5 ? "screen" : kind == 7 ? "call" : "clock";
    return QString("zv-%1-%2").arg(clock, role);
}
}

Generator::Generator(int kind, int rate, ClockTarget* target, QObject* parent, ClockTimeSource* time)
    : QThread(parent), kind(kind), rate(rate), periodUs(1000000 / rate),
      clock(time ? time : new ClockTimeSource)
{
    // A QThread takes its object name as the thread's name when it starts.
    setObjectName(threadName(kind, "clk"));
    worker = new Worker(target, kind, rate, this);
    worker->setObjectName(threadName(kind, "wrk"));
    worker->start_stat();
    worker->start(QThread::InheritPriority);
}

Generator::~Generator()
{
    if (isRunning()) {
        requestInterruption();
        wait();
    }
    // Still running here when the clock was never started, since run() otherwise ends the worker
    // itself.
    if (worker->isRunning()) {
        worker->requestInterruption();
        worker->openGate();
        worker->wait();
    }
}

void Generator::run()
{
    setPriority(QThread::TimeCriticalPriority);
    qDebug() << "GENERATOR MS:" << periodUs / 1000;
    const long long period = periodUs / 1000;
    clock->startTiming();
    long long next = 0;
    while (!isInterruptionRequested()) {
        long long now = clock->elapsedMs();
        if (next > now) {
            // Wakes 1 ms early and checks the time again, so an overlong sleep costs less.
            clock->sleepMs(next - now - 1);
            continue;
        }
        worker->fire(static_cast<unsigned long long>(next));
        // Stepped from the due time, not from `now`: after a delay the overdue ticks fire back to
        // back.
        next += period;
        now = clock->elapsedMs();
        if (next > now)
            clock->sleepMs(next - now - 1);
    }
    // Requested before the gate opens, so a worker let through can already see it.
    worker->requestInterruption();
    worker->openGate();
    while (!worker->wait(100)) {
    }
}

ClockCounts Generator::counts() const
{
    ClockCounts c;
    c.ticks = worker->firedTotal - worker->skippedTotal;
    c.skipped = worker->skippedTotal;
    c.caughtUp = worker->caughtUpTotal;
    c.silenced = worker->silencedTotal;
    return c;
}
