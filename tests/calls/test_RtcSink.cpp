/*
 * Hands made-up I420 frames to RtcSink and looks at the BGRA picture its callback receives:
 * turned, in the right colours, free of row padding, or not delivered at all when the frame's
 * numbers do not fit together. Picture owns the planes and lends them to a frame, so it has to
 * outlive the OnFrame call. sinkInto ties a sink to a Received, which the tests read as soon as
 * OnFrame returns.
 */
#include "calls/RtcSink.h"

#include <gtest/gtest.h>
#include <libyuv.h>
#include <vector>

using zvrtc::CallVideoFrame;
using zvrtc::RtcSink;

namespace {

// An I420 picture whose top-left 2x2 block is white and the rest black, so
// that each quarter turn moves the white corner somewhere else.
struct Picture
{
    int width, height;
    std::vector<uint8_t> y, u, v;

    // Chroma sides are rounded up, so a 5x5 picture would get 3x3 chroma planes. Luma 16 is black
    // in video range and chroma 128 is colourless. v takes its size from u, which works because u
    // is declared first.
    Picture(int w, int h) : width(w), height(h), y(size_t(w) * h, 16), u(size_t((w + 1) / 2) * ((h + 1) / 2), 128),
                            v(u.size(), 128)
    {
        // Index w is the start of the second row, so the four samples form the 2x2 block; the
        // picture must be at least 2 wide and 2 high.
        y[0] = y[1] = y[size_t(w)] = y[size_t(w) + 1] = 235;
    }
    // The frame only points into this picture. Its rows are packed, stride equal to width, so the
    // sizes are exactly what the strides need.
    CallVideoFrame frame(int rotation) const
    {
        CallVideoFrame f;
        f.y = y.data();
        f.u = u.data();
        f.v = v.data();
        f.strideY = width;
        f.strideU = f.strideV = (width + 1) / 2;
        f.sizeY = y.size();
        f.sizeU = u.size();
        f.sizeV = v.size();
        f.width = width;
        f.height = height;
        f.rotation = rotation;
        return f;
    }
};

struct Received
{
    int calls = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;
};

// The callback keeps a reference to r, so r must outlive the sink. The pixels are copied inside
// the callback, and the test needs nothing of the sink's buffer later.
RtcSink sinkInto(Received& r)
{
    RtcSink sink;
    sink.setCallbacks([&r](unsigned char* argb, int w, int h) {
        ++r.calls;
        r.width = w;
        r.height = h;
        r.bgra.assign(argb, argb + size_t(w) * h * 4);
    });
    return sink;
}

// Where the white corner landed: 0 top-left, 1 top-right, 2 bottom-right,
// 3 bottom-left; -1 when it is not in one corner.
int whiteCorner(const Received& r)
{
    // Offset 1 is green; the picture is grey, so one channel is enough.
    auto white = [&](int x, int y) { return r.bgra[(size_t(y) * r.width + x) * 4 + 1] > 200; };
    const int w = r.width - 1, h = r.height - 1;
    const bool c[4] = {white(0, 0), white(w, 0), white(w, h), white(0, h)};
    int found = -1;
    // A second white corner turns found into -2, and it stays there for a third or fourth, so an
    // all-white picture gives -1 and not its last corner.
    for (int i = 0; i < 4; ++i)
        if (c[i])
            found = found == -1 ? i : -2;
    return found < 0 ? -1 : found;
}

} // namespace

TEST(RtcSink, RotationTurnsThePictureAndSwapsItsSidesForQuarterTurns)
{
    const struct
    {
        int rotation;
        int width, height;
        int corner;   // a quarter turn clockwise moves top-left to top-right
    } cases[] = {{0, 640, 480, 0}, {90, 480, 640, 1}, {180, 640, 480, 2}, {270, 480, 640, 3}};
    const Picture picture(640, 480);
    for (const auto& c : cases) {
        Received r;
        RtcSink sink = sinkInto(r);
        sink.OnFrame(picture.frame(c.rotation));
        // Must stop the test here: without a delivered picture whiteCorner would index an empty
        // vector.
        ASSERT_EQ(1, r.calls) << "rotation " << c.rotation;
        EXPECT_EQ(c.width, r.width) << "rotation " << c.rotation;
        EXPECT_EQ(c.height, r.height) << "rotation " << c.rotation;
        EXPECT_EQ(c.corner, whiteCorner(r)) << "rotation " << c.rotation;
    }
}

TEST(RtcSink, ConvertsToBGRAWithTheRightColours)
{
    // A red picture: red must land in the third byte of each pixel.
    const int w = 64, h = 32;
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = 20;
        bgra[i + 1] = 30;
        bgra[i + 2] = 220;
        bgra[i + 3] = 255;
    }
    Picture p(w, h);
    // libyuv's ARGB is B, G, R, A in memory, matching the bytes filled in above. The halved chroma
    // strides are right because w is even.
    libyuv::ARGBToI420(bgra.data(), w * 4, p.y.data(), w, p.u.data(), w / 2, p.v.data(), w / 2, w, h);
    Received r;
    RtcSink sink = sinkInto(r);
    sink.OnFrame(p.frame(0));
    ASSERT_EQ(1, r.calls);
    // Byte 400 is pixel 100, in row 1 at column 36. The margin of 8 allows for rounding on the way
    // through YUV.
    EXPECT_NEAR(20, r.bgra[400], 8);
    EXPECT_NEAR(30, r.bgra[401], 8);
    EXPECT_NEAR(220, r.bgra[402], 8);
    // I420 carries no alpha, so the conversion has to fill in an opaque one.
    EXPECT_EQ(255, r.bgra[403]);
}

TEST(RtcSink, FramesThatCannotBeConvertedSafelyAreDropped)
{
    const Picture picture(640, 480);
    struct Case
    {
        const char* what;
        CallVideoFrame frame;
    };
    std::vector<Case> cases;
    // Starts each case from a frame that would be accepted and applies the named change to a copy.
    auto add = [&](const char* what, auto change) {
        CallVideoFrame f = picture.frame(0);
        change(f);
        cases.push_back({what, f});
    };
    add("odd rotation", [](CallVideoFrame& f) { f.rotation = 45; });
    add("luma plane one row short", [](CallVideoFrame& f) { f.sizeY = size_t(640) * 479; });
    add("chroma plane one byte short", [](CallVideoFrame& f) { f.sizeV -= 1; });
    add("stride below the width", [](CallVideoFrame& f) { f.strideY = 639; });
    // 0x7fffffff times 480 rows wraps in 32 bits to 4294966816, which is below the claimed size of
    // 4294967295. Only a wider product shows that the plane is too small.
    add("stride that overflows 32 bits", [](CallVideoFrame& f) {
        f.strideY = 0x7fffffff;
        f.sizeY = 0xffffffffu;
    });
    add("no planes", [](CallVideoFrame& f) { f.u = nullptr; });
    add("zero width", [](CallVideoFrame& f) { f.width = 0; });
    add("more than 25 million pixels", [](CallVideoFrame& f) {
        f.width = 5001;
        f.height = 5000;
    });
    for (const Case& c : cases) {
        Received r;
        RtcSink sink = sinkInto(r);
        sink.OnFrame(c.frame);
        EXPECT_EQ(0, r.calls) << c.what;
    }
}

TEST(RtcSink, PaddedRowsAreReadByTheirStride)
{
    // 100x50 with rows padded to 128 bytes, as decoders hand them out.
    const int w = 100, h = 50, stride = 128, cstride = 64;
    std::vector<uint8_t> y(size_t(stride) * h, 0), u(size_t(cstride) * 25, 128), v(u.size(), 128);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
            y[size_t(row) * stride + x] = 235;   // white picture, black padding
    CallVideoFrame f;
    f.y = y.data();
    f.u = u.data();
    f.v = v.data();
    f.strideY = stride;
    f.strideU = f.strideV = cstride;
    f.sizeY = y.size();
    f.sizeU = u.size();
    f.sizeV = v.size();
    f.width = w;
    f.height = h;
    Received r;
    RtcSink sink = sinkInto(r);
    sink.OnFrame(f);
    ASSERT_EQ(1, r.calls);
    // Luma 235 becomes 255 and padding becomes 0. Reading rows 100 bytes apart would put the
    // padding at byte 100 into pixel 100.
    for (size_t i = 0; i < r.bgra.size(); i += 4)
        ASSERT_GT(r.bgra[i + 1], 240) << "pixel " << i / 4 << " took padding bytes";
}

TEST(RtcSink, AFrameWithoutCallbackIsDroppedAndTheNextCallbackGetsTheNextFrame)
{
    const Picture picture(64, 48);
    RtcSink sink;
    sink.OnFrame(picture.frame(0));   // nobody listening: nothing happens
    Received r;
    sink.setCallbacks([&r](unsigned char*, int w, int h) {
        ++r.calls;
        r.width = w;
        r.height = h;
    });
    sink.OnFrame(picture.frame(0));
    // One call, not two: the earlier frame was not kept for a later listener.
    EXPECT_EQ(1, r.calls);
    EXPECT_EQ(64, r.width);
}
