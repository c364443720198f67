/*
 * Checks a decoded I420 frame, converts it into one reused buffer, turns it into a second one if
 * needed, and hands the result to the callback. The pointer passed on belongs to those buffers, so
 * a later frame overwrites the pixels. Frames that fail a check are dropped silently.
 */
#include "calls/RtcSink.h"

#include <libyuv.h>

namespace zvrtc {

namespace {

// A plane of `rows` rows of `rowBytes` bytes each at `stride` fits in `size`.
bool planeFits(const uint8_t* data, int stride, size_t size, int rowBytes, int rows)
{
    if (!data || stride < rowBytes || rows <= 0)
        return false;
    // The last row needs no padding: stride 64, 50 bytes a row and 3 rows need 64 * 2 + 50 = 178
    // bytes.
    const uint64_t need = uint64_t(stride) * uint64_t(rows - 1) + uint64_t(rowBytes);
    return need <= size;
}

}

void RtcSink::setCallbacks(VideoCallback cb)
{
    callback = std::move(cb);
}

void RtcSink::OnFrame(const CallVideoFrame& f)
{
    const int w = f.width;
    const int h = f.height;
    if (w <= 0 || h <= 0 || int64_t(w) * int64_t(h) > kMaxPixels)
        return;
    // Chroma sizes round up, so a 5x3 picture has 3x2 chroma planes.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    if (!planeFits(f.y, f.strideY, f.sizeY, w, h) || !planeFits(f.u, f.strideU, f.sizeU, cw, ch)
        || !planeFits(f.v, f.strideV, f.sizeV, cw, ch))
        return;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    if (picture.size() < bytes)
        picture.resize(bytes);
    if (libyuv::I420ToARGB(f.y, f.strideY, f.u, f.strideU, f.v, f.strideV, picture.data(), w * 4, w, h) < 0)
        return;
    if (!callback)
        return;
    switch (f.rotation) {
    case 0:
        callback(picture.data(), w, h);
        return;
    case 90:
    case 270:
        if (rotated.size() < bytes)
            rotated.resize(bytes);
        // A quarter turn swaps the sides: 640x480 comes out as 480x640, with rows of 480 * 4
        // bytes.
        libyuv::ARGBRotate(picture.data(), w * 4, rotated.data(), h * 4, w, h,
                           f.rotation == 90 ? libyuv::kRotate90 : libyuv::kRotate270);
        callback(rotated.data(), h, w);
        return;
    case 180:
        if (rotated.size() < bytes)
            rotated.resize(bytes);
        libyuv::ARGBRotate(picture.data(), w * 4, rotated.data(), w * 4, w, h, libyuv::kRotate180);
        callback(rotated.data(), w, h);
        return;
    default:
        return;
    }
}

}
