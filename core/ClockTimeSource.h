#pragma once
#include <QElapsedTimer>

// Where a generator reads the time and how it sleeps. The default is the
// monotonic clock; tests put a source of their own in its place.
class ClockTimeSource
{
public:
    virtual ~ClockTimeSource() = default;
    virtual void startTiming();
    virtual long long elapsedMs();
    virtual void sleepMs(long long ms);

private:
    QElapsedTimer timer;
};
