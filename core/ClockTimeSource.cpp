/*
 * Measures milliseconds since startTiming and sleeps the calling thread, taking a negative wait as
 * zero.
 */
#include "core/ClockTimeSource.h"

#include <QThread>

void ClockTimeSource::startTiming()
{
    timer.start();
}

long long ClockTimeSource::elapsedMs()
{
    return timer.elapsed();
}

void ClockTimeSource::sleepMs(long long ms)
{
    QThread::msleep(static_cast<unsigned long>(ms < 0 ? 0 : ms));
}
