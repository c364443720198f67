// Tick-to-send-list figures of the live session, on made-up clocks.
#include "output/SendLatency.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Picture i: tick 1000 + 40 i, stamped 40 i, reaching the session `compose`
// ms after its tick and the send list `total` ms after it (steady clock
// 5000 ms ahead of the tick clock).
void pass(SendLatency& meter, quint64 i, double compose, double total)
{
    const quint64 tick = 1000 + 40 * i;
    meter.pictureIn(40 * i, tick, 5000 + double(tick) + compose);
    meter.pictureOut(40 * i, 5000 + double(tick) + total);
}

}

TEST(SendLatency, CountsFromTheTickOverTheRecentPictures)
{
    struct Case
    {
        const char* what;
        std::vector<double> totals; // one picture each, composed at once
        double median;
        double p95;
    };
    std::vector<double> ramp;
    for (int i = 1; i <= 100; ++i)
        ramp.push_back(i);
    std::vector<double> oldThenNew(SendLatency::kRecent, 900.0);
    oldThenNew.insert(oldThenNew.end(), SendLatency::kRecent, 60.0);
    const std::vector<Case> cases = {
        {"nothing yet", {}, -1, -1},
        {"one picture", {120}, 120, 120},
        {"1 to 100 ms", ramp, 50, 95},
        {"only the recent pictures count", oldThenNew, 60, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendLatency meter;
        for (size_t i = 0; i < c.totals.size(); ++i)
            pass(meter, i + 1, 0, c.totals[i]);
        EXPECT_DOUBLE_EQ(meter.medianMs(), c.median);
        EXPECT_DOUBLE_EQ(meter.p95Ms(), c.p95);
    }
}

TEST(SendLatency, TheQuickestCompositionPlacesTheTickAndLostPicturesAreSkipped)
{
    SendLatency meter;
    // Composed in 30, 5 and 20 ms: the quickest (5 ms) is taken as the
    // tick, so the figures run 5 ms short of the truth, never over it.
    meter.pictureIn(40, 1040, 5000 + 1040 + 30);
    meter.pictureIn(80, 1080, 5000 + 1080 + 5);
    meter.pictureIn(120, 1120, 5000 + 1120 + 20);
    // 40 never comes out (the encoder dropped it); 80 comes 150 ms after its
    // tick, 120 100 ms after.
    meter.pictureOut(80, 5000 + 1080 + 150);
    meter.pictureOut(40, 5000 + 1040 + 400);
    // A stamp never handed in is not counted either.
    meter.pictureOut(100, 5000 + 1120);
    meter.pictureOut(120, 5000 + 1120 + 100);
    EXPECT_EQ(meter.samples(), 2);
    EXPECT_DOUBLE_EQ(meter.medianMs(), 95);
    EXPECT_DOUBLE_EQ(meter.p95Ms(), 145);

    meter.reset();
    EXPECT_EQ(meter.samples(), 0);
    EXPECT_EQ(meter.medianMs(), -1);
}
