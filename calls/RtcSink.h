#pragma once
#include "calls/CallVideoFrame.h"
#include "calls/IWebRTCManager.h"

#include <cstdint>
#include <vector>

namespace zvrtc {

// The sink on the guest's pictures: each decoded frame becomes 32-bit BGRA,
// turned upright by the frame's rotation, and goes to the video callback.
// One frame at a time (the caller serialises OnFrame).
class RtcSink
{
public:
    // The largest picture converted; larger frames are dropped.
    static constexpr int64_t kMaxPixels = 25000000;

    void setCallbacks(VideoCallback callback);
    void OnFrame(const CallVideoFrame& frame);

private:
    VideoCallback callback;
    // Grown on demand up to kMaxPixels x 4 bytes, reused for every frame.
    std::vector<uint8_t> picture;
    std::vector<uint8_t> rotated;
};

}
