#pragma once

namespace zvrtc {

// The signalling states the rooms see, numbered as the rooms expect them;
// webrtcbin numbers the same states differently (closed comes second).
class CallSignalingState
{
public:
    enum State {
        Stable = 0,
        HaveLocalOffer = 1,
        HaveLocalProvisionalAnswer = 2,
        HaveRemoteOffer = 3,
        HaveRemoteProvisionalAnswer = 4,
        Closed = 5,
        Unknown = -1,
    };

    // A GstWebRTCSignalingState value to the rooms' number; Unknown for a
    // value webrtcbin does not define.
    static State fromWebrtcbin(int gstState);
    // For log lines.
    static const char* name(int state);
};

}
