/*
 * Restarts one stopwatch at each timer tick, so a blocked event loop shows up as a single long
 * gap; memory is sampled only at ticks, and a peak between two of them goes unseen.
 */
#include "tests/support/GuiHeartbeat.h"
#include "tests/support/ProcessMemory.h"


GuiHeartbeat::GuiHeartbeat(int periodMs)
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(periodMs);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { tick(); });
    reset();
    timer.start();
}

void GuiHeartbeat::reset()
{
    longest = 0;
    startRss = peakRss = rssBytes();
    since.start();
}

void GuiHeartbeat::tick()
{
    const qint64 gap = since.restart();
    if (gap > longest)
        longest = gap;
    const qint64 rss = rssBytes();
    if (rss > peakRss)
        peakRss = rss;
}

qint64 GuiHeartbeat::rssBytes()
{
    return ProcessMemory::residentKb() * 1024;
}
