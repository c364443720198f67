#pragma once
#include <QElapsedTimer>
#include <algorithm>
#include <QObject>
#include <QTimer>

// A timer on the test's own (GUI) thread that ticks every few milliseconds
// while the event loop runs, keeping the longest gap between two ticks (how
// long the thread was held) and the highest resident memory of the process
// seen at a tick.
class GuiHeartbeat : public QObject
{
public:
    explicit GuiHeartbeat(int periodMs = 10);

    // Starts over: no gap yet, memory measured from now.
    void reset();
    // A stall still going on counts too.
    qint64 longestStallMs() const { return std::max(longest, since.elapsed()); }
    qint64 startRssBytes() const { return startRss; }
    qint64 peakRssBytes() const { return peakRss; }
    // Growth of the resident memory over the start, at its highest.
    qint64 rssGrowthBytes() const { return peakRss - startRss; }

    // The process's resident memory now.
    static qint64 rssBytes();

private:
    void tick();

    QTimer timer;
    QElapsedTimer since;
    qint64 longest = 0;
    qint64 startRss = 0;
    qint64 peakRss = 0;
};
