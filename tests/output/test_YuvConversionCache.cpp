// One BGRA -> YUV conversion per picture for the encoders that share it.
#include "output/YuvConversionCache.h"
#include "platform/PixelBuffer.h"
#include "tests/support/MovingPattern.h"

#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>

#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Both sides are even, so the chroma planes of 32 by 24 samples that isI420Of compares cover the
// picture without a remainder.
constexpr int kW = 64;
constexpr int kH = 48;

// Paints over the buffer in place, so one PixelBuffer can carry several pictures in turn. Planes
// must be checked with isI420Of before the next draw, since that check converts whatever the
// buffer holds at that moment.
void draw(PixelBuffer* b, int index)
{
    MovingPattern::draw(b->baseAddress(), b->bytesPerRow(), b->width(), b->height(), index);
}

// The planes equal libyuv's conversion of the buffer as it is now.
::testing::AssertionResult isI420Of(const AVFrame* f, PixelBuffer* b)
{
    // Missing planes become a readable failure here instead of a null dereference in the row
    // loops.
    if (!f)
        return ::testing::AssertionFailure() << "no planes";
    const int w = b->width(), h = b->height();
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size());
    // libyuv names ARGB after the 32-bit word, which lies in memory as B, G, R, A, so this is the
    // call for a BGRA buffer. The reference planes are packed: strides of 64 for Y and 32 for U
    // and V.
    libyuv::ARGBToI420(b->baseAddress(), b->bytesPerRow(), y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
    // Rows are compared one at a time because a frame's linesize may be larger than the width, and
    // the padding bytes carry no picture.
    for (int r = 0; r < h; ++r)
        if (memcmp(f->data[0] + r * f->linesize[0], y.data() + size_t(r) * w, size_t(w)) != 0)
            return ::testing::AssertionFailure() << "Y row " << r;
    for (int r = 0; r < h / 2; ++r)
        if (memcmp(f->data[1] + r * f->linesize[1], u.data() + size_t(r) * (w / 2), size_t(w / 2)) != 0
            || memcmp(f->data[2] + r * f->linesize[2], v.data() + size_t(r) * (w / 2), size_t(w / 2)) != 0)
            return ::testing::AssertionFailure() << "chroma row " << r;
    return ::testing::AssertionSuccess();
}

}

TEST(YuvConversionCache, ClaimsOfOnePictureShareOneConversionOthersDoNot)
{
    YuvConversionCache cache;
    PixelBufferRef pic = PixelBufferRef::adopt(PixelBuffer::create(kW, kH));
    draw(pic.get(), 3);
    {
        auto a = cache.claim(pic.get(), 7, AV_PIX_FMT_YUV420P);
        auto b = cache.claim(pic.get(), 7, AV_PIX_FMT_YUV420P);
        // Three references: the test's own and one for each of the two claims.
        EXPECT_EQ(pic->refCount(), 3) << "each claim keeps the picture until it has its planes";
        const AVFrame* pa = a.planes();
        EXPECT_EQ(pic->refCount(), 2);
        EXPECT_TRUE(isI420Of(pa, pic.get()));
        EXPECT_EQ(b.planes(), pa);
        EXPECT_EQ(cache.conversions(), 1u);
        EXPECT_EQ(cache.heldPictures(), 1);
    }
    // Both claims ended with the block, so the single reference checked next is the test's own.
    EXPECT_EQ(cache.heldPictures(), 0);
    EXPECT_EQ(pic->refCount(), 1);

    // Not shared: id 0, another plane layout, another tick.
    struct Case
    {
        uint64_t id;
        int format;
    };
    uint64_t expected = cache.conversions();
    for (const Case c : {Case{0, AV_PIX_FMT_YUV420P}, Case{0, AV_PIX_FMT_YUV420P}, Case{7, AV_PIX_FMT_NV12},
                         Case{8, AV_PIX_FMT_YUV420P}}) {
        // Picture 7 is converted and still claimed while the other claim is made, so wrongful
        // sharing would show as a count that does not rise.
        auto held = cache.claim(pic.get(), 7, AV_PIX_FMT_YUV420P);
        held.planes();
        // Read after held has its planes, so that a conversion made for held is not counted as one
        // made for the other claim.
        expected = cache.conversions();
        auto other = cache.claim(pic.get(), c.id, c.format);
        ASSERT_NE(other.planes(), nullptr);
        EXPECT_EQ(cache.conversions(), expected + 1) << c.id << " " << c.format;
        expected = cache.conversions();
    }
}

// The compositor's pool hands the same buffer out again for a later tick
// once everyone let go of it: the new picture is converted, not the old one reused.
TEST(YuvConversionCache, ARecycledBufferGivesTheNewPicture)
{
    YuvConversionCache cache;
    PixelBufferRef pic = PixelBufferRef::adopt(PixelBuffer::create(kW, kH));
    // The buffer address stays the same over all four ticks, so only the id can tell one picture
    // from the next.
    for (int tick = 1; tick <= 4; ++tick) {
        draw(pic.get(), tick * 5);
        auto live = cache.claim(pic.get(), uint64_t(tick), AV_PIX_FMT_YUV420P);
        const AVFrame* planes = live.planes();
        // Assigning an empty claim ends the live one before the recording claims the same tick.
        live = YuvConversionCache::Claim();
        // The recording's encoder comes after the live one has let go.
        auto rec = cache.claim(pic.get(), uint64_t(tick), AV_PIX_FMT_YUV420P);
        EXPECT_EQ(rec.planes(), planes);
        EXPECT_TRUE(isI420Of(rec.planes(), pic.get())) << tick;
    }
    // Eight claims over four ticks gave four conversions, so the second claim of a tick found the
    // planes of the first even though that one was gone.
    EXPECT_EQ(cache.conversions(), 4u);
}

TEST(YuvConversionCache, EncoderThreadsAskingAtOnceConvertOnce)
{
    YuvConversionCache cache;
    // The id passed below is round + 1, because id 0 would not be shared.
    for (int round = 0; round < 50; ++round) {
        PixelBufferRef pic = PixelBufferRef::adopt(PixelBuffer::create(kW, kH));
        draw(pic.get(), round);
        std::vector<YuvConversionCache::Claim> claims;
        // The claims are all made on this thread before the others start, so the threads compete
        // in planes() alone.
        for (int i = 0; i < 4; ++i)
            claims.push_back(cache.claim(pic.get(), uint64_t(round + 1), AV_PIX_FMT_YUV420P));
        // Sized beforehand so that each thread writes its own element without a lock; the elements
        // are read only after the joins.
        std::vector<const AVFrame*> got(claims.size());
        std::vector<std::thread> threads;
        // The index is captured by value, as the loop variable moves on while the threads run.
        for (size_t i = 0; i < claims.size(); ++i)
            threads.emplace_back([&, i] { got[i] = claims[i].planes(); });
        for (auto& t : threads)
            t.join();
        for (const AVFrame* f : got)
            EXPECT_EQ(f, got[0]);
        EXPECT_TRUE(isI420Of(got[0], pic.get()));
    }
    EXPECT_EQ(cache.conversions(), 50u);
}
