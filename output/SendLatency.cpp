/*
 * Measures how long pictures take from clock tick to send list. pictureIn queues each stamp and
 * refines the offset between the two clocks, pictureOut matches the stamp and stores the delay,
 * and the percentile functions read the stored delays. Stamps must come in rising order, as
 * matching discards from the front.
 */
#include "output/SendLatency.h"

#include <algorithm>
#include <chrono>
#include <cmath>

double SendLatency::steadyMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void SendLatency::reset()
{
    std::lock_guard<std::mutex> l(lock);
    waiting.clear();
    anchored = false;
    tickToSteady = 0;
    recent.clear();
    next = 0;
}

void SendLatency::pictureIn(quint64 stamp, quint64 tick, double nowMs)
{
    std::lock_guard<std::mutex> l(lock);
    // Tick 1000 seen at 51005 gives offset 50005; tick 1040 seen at 51050 gives 50010, so 50005
    // stays. If that second picture comes out at 51100, its delay is 55 ms.
    const double offset = nowMs - double(tick);
    if (!anchored || offset < tickToSteady)
        tickToSteady = offset;
    anchored = true;
    if (int(waiting.size()) >= kInFlight)
        waiting.pop_front();
    waiting.push_back(InFlight{stamp, tick});
}

void SendLatency::pictureOut(quint64 stamp, double nowMs)
{
    std::lock_guard<std::mutex> l(lock);
    while (!waiting.empty() && waiting.front().stamp < stamp)
        waiting.pop_front();
    if (waiting.empty() || waiting.front().stamp != stamp)
        return;
    const double ms = std::max(0.0, nowMs - (double(waiting.front().tick) + tickToSteady));
    waiting.pop_front();
    if (int(recent.size()) < kRecent) {
        recent.push_back(ms);
    } else {
        // Once the list is full, next points at the oldest delay.
        recent[next] = ms;
        next = (next + 1) % size_t(kRecent);
    }
}

double SendLatency::percentile(double fraction) const
{
    std::vector<double> sorted;
    {
        std::lock_guard<std::mutex> l(lock);
        sorted = recent;
    }
    if (sorted.empty())
        return -1;
    // Nearest rank.
    const size_t rank = size_t(std::ceil(fraction * double(sorted.size())));
    // With 250 delays, 0.95 gives rank 238, index 237.
    const size_t at = std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1);
    std::nth_element(sorted.begin(), sorted.begin() + long(at), sorted.end());
    return sorted[at];
}

double SendLatency::medianMs() const
{
    return percentile(0.5);
}

double SendLatency::p95Ms() const
{
    return percentile(0.95);
}

int SendLatency::samples() const
{
    std::lock_guard<std::mutex> l(lock);
    return int(recent.size());
}
