#include "tests/support/GuiHeartbeat.h"

#include <cstdio>
#include <unistd.h>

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
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long pages = 0, resident = 0;
    const int n = fscanf(f, "%ld %ld", &pages, &resident);
    fclose(f);
    return n == 2 ? qint64(resident) * sysconf(_SC_PAGESIZE) : 0;
}
