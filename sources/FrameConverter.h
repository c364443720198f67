#pragma once
#include "core/VideoPlanes.h"
#include "sources/MediaHandles.h"

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

// Turns a decoded picture into one of the CPU frame layouts the video source
// uploads: BGRA (code 30) or packed UYVY (code 80). libyuv does the usual
// camera and movie layouts; anything else goes through swscale.
class FrameConverter
{
public:
    static constexpr int kBGRA = 30;
    static constexpr int kUYVY = 80;

    // Fills `out` with the picture in `code`'s layout, top row first; the
    // size is the frame's (for UYVY the width rounded down to even), turned
    // by the rotation.
    bool convert(const AVFrame* frame, int code, std::vector<uint8_t>& out, int* width, int* height);
    // Describes a decoded picture that the GPU takes as it is (planar YUV,
    // 4:2:0, 4:2:2, 4:4:0 or 4:4:4, 8 to 16 bits, unturned): false for
    // any other. `out` gets everything but the owner.
    bool planesOf(const AVFrame* frame, VideoPlanes* out) const;
    // Degrees clockwise (0, 90, 180, 270) to turn BGRA pictures, so that a
    // movie filmed on its side shows upright. Other values are taken as 0.
    void setRotation(int degrees);
    int rotation() const { return turn; }

private:
    bool convertWithLibyuv(const AVFrame* frame, int code, uint8_t* dst, int w, int h);
    bool convertWithSwscale(const AVFrame* frame, int code, uint8_t* dst, int w, int h);

    SwsContextPtr scaler;
    std::vector<uint8_t> planes; // I422 scratch for YUYV to UYVY
    std::vector<uint8_t> unturned; // BGRA before the rotation
    int turn = 0;
};
