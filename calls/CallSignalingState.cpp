/*
 * Translates webrtcbin's signalling numbers into the rooms' own numbering and gives those a label
 * for logs. Convert first, then name: webrtcbin's closed is 1 and becomes 5 here, while a raw 1
 * handed to name() would read "have local offer".
 */
#include "calls/CallSignalingState.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace zvrtc {

CallSignalingState::State CallSignalingState::fromWebrtcbin(int gstState)
{
    switch (gstState) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
        return Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
        return Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
        return HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
        return HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
        return HaveLocalProvisionalAnswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
        return HaveRemoteProvisionalAnswer;
    }
    // With no default case above, a number webrtcbin does not define falls through to here and
    // becomes -1, which name() turns into "unknown".
    return Unknown;
}

const char* CallSignalingState::name(int state)
{
    switch (state) {
    case Stable:
        return "stable";
    case HaveLocalOffer:
        return "have local offer";
    case HaveLocalProvisionalAnswer:
        return "have local provisional answer";
    case HaveRemoteOffer:
        return "have remote offer";
    case HaveRemoteProvisionalAnswer:
        return "have remote provisional answer";
    case Closed:
        return "closed";
    }
    return "unknown";
}

}
