#pragma once
#include <QtGlobal>
#include <deque>
#include <mutex>
#include <vector>

// Time from the clock tick of a picture to its arrival in the send list, over
// the recent pictures. The tick is read on the clock's own millisecond scale;
// where that scale sits on the steady clock is taken from the earliest any
// picture ever reached the session after its tick (the quickest composition),
// so the figures count from a little after the tick, never before it.
// Thread-safe: pictures come in on the video worker and go out on the
// encoder's or the sound worker's thread; the figures are read anywhere.
class SendLatency
{
public:
    // Ten seconds of pictures.
    static constexpr int kRecent = 250;
    // Pictures that may be in flight between the session and the send list.
    static constexpr int kInFlight = 200;

    // Forgets everything (a new stream).
    void reset();
    // The picture of clock tick `tick` (ms) reached the session at `nowMs` on
    // the steady clock and will come out stamped `stamp`.
    void pictureIn(quint64 stamp, quint64 tick, double nowMs);
    // The picture stamped `stamp` reached the send list at `nowMs`. Pictures
    // with earlier stamps that never came out are forgotten.
    void pictureOut(quint64 stamp, double nowMs);

    // Over the recent pictures; -1 before the first.
    double medianMs() const;
    double p95Ms() const;
    int samples() const;

    // The steady clock in ms.
    static double steadyMs();

private:
    double percentile(double fraction) const;

    struct InFlight
    {
        quint64 stamp;
        quint64 tick;
    };
    mutable std::mutex lock;
    std::deque<InFlight> waiting;
    bool anchored = false;
    double tickToSteady = 0; // steady ms = tick + this
    std::vector<double> recent;
    size_t next = 0;
};
