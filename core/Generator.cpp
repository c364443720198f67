#include "core/Generator.h"
#include "core/ClockTimeSource.h"
#include "core/Worker.h"

#include <QDebug>

Generator::Generator(int kind, int rate, ClockTarget* target, QObject* parent, ClockTimeSource* time)
    : QThread(parent), kind(kind), rate(rate), periodUs(1000000 / rate),
      clock(time ? time : new ClockTimeSource)
{
    worker = new Worker(target, kind, rate, this);
    worker->start_stat();
    worker->start(QThread::InheritPriority);
}

Generator::~Generator()
{
    if (isRunning()) {
        requestInterruption();
        wait();
    }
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
            clock->sleepMs(next - now - 1);
            continue;
        }
        worker->fire(static_cast<unsigned long long>(next));
        next += period;
        now = clock->elapsedMs();
        if (next > now)
            clock->sleepMs(next - now - 1);
    }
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
    return c;
}
