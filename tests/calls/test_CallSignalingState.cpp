#include "calls/CallSignalingState.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

using zvrtc::CallSignalingState;

// webrtcbin numbers the states its own way (closed second); the rooms must
// see stable = 0 ... closed = 5 whatever webrtcbin says.
TEST(CallSignalingState, WebrtcbinStatesReachTheRoomsWithTheirNumbers)
{
    const struct
    {
        int gst;
        int room;
    } cases[] = {
        {GST_WEBRTC_SIGNALING_STATE_STABLE, 0},
        {GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER, 1},
        {GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER, 2},
        {GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER, 3},
        {GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER, 4},
        {GST_WEBRTC_SIGNALING_STATE_CLOSED, 5},
        {-1, -1},
        {6, -1},
        {1000, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.room, CallSignalingState::fromWebrtcbin(c.gst)) << "webrtcbin state " << c.gst;
    EXPECT_STREQ("stable", CallSignalingState::name(0));
    EXPECT_STREQ("closed", CallSignalingState::name(5));
}
