#pragma once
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
