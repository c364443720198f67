// H.264 encoder: the sequence header and tag bodies it hands out, their time
// stamps and key frames, and pictures that decode back to what went in.
#include "output/Encoder264.h"
#include "platform/PixelBuffer.h"
#include "tests/support/AVDecoder.h"
#include "tests/support/MovingPattern.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Both sizes are even, and so are their halves used for the second encoder below, so the I420
// chroma planes are exactly half as wide and half as high.
constexpr int kW = 320;
constexpr int kH = 240;

struct Output
{
    uint64_t ts;
    QByteArray bytes;
};

// Collects everything the encoder hands out (on its own thread).
struct Collector
{
    // Guards outputs, which the encoder's thread appends to while the test thread may read.
    std::mutex lock;
    std::vector<Output> outputs;

    void attach(Encoder264& enc)
    {
        // The direct connection runs the lambda inside the emit, on the encoder's thread. A queued
        // one would wait for an event loop that these tests don't run.
        QObject::connect(&enc, &Encoder264::newOutData, &enc, [this](uint8_t* out, int size, uint64_t ts) {
            std::lock_guard<std::mutex> l(lock);
            // Copies the bytes, since the signal passes only a raw pointer and a size.
            outputs.push_back({ts, QByteArray(reinterpret_cast<const char*>(out), size)});
        }, Qt::DirectConnection);
    }
    // Returns a copy and leaves outputs as it is, so a second call gives the same entries again.
    // The tests call it once the encoder has ended, when the list no longer grows.
    std::vector<Output> take()
    {
        std::lock_guard<std::mutex> l(lock);
        return outputs;
    }
};

// The caller owns the reference that create() gives and passes it to PixelBufferRef::adopt().
// psnr() redraws the same index as its reference, so index must identify the picture completely.
PixelBuffer* patternPicture(int index)
{
    PixelBuffer* b = PixelBuffer::create(kW, kH);
    MovingPattern::draw(b->baseAddress(), b->bytesPerRow(), kW, kH, index);
    return b;
}

// Feeds pictures 0..count-1 at 40 ms steps, the way the live session does,
// waiting whenever more than the encoder's own delay (x264 holds a few
// pictures) is in flight, so that the queue seldom overflows on a loaded
// machine. The checks below still allow for dropped pictures.
void feed(Encoder264& enc, int count)
{
    for (int i = 0; i < count; ++i) {
        PixelBufferRef pic = PixelBufferRef::adopt(patternPicture(i));
        enc.EncodeFrame(pic.get(), 40ull * unsigned(i));
        // Bounds the wait to one second per picture, so a stalled encoder makes the checks fail
        // instead of hanging the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // The first two calls hand nothing in, so after call i there have been i - 1 pictures
        // handed over. At i = 10 that is 9, and the loop waits until 6 are encoded or dropped. The
        // cast to long keeps the sum signed: at i = 0 it is -1, where unsigned arithmetic would
        // wrap and wait out the whole second.
        while (i - 1 - long(enc.encodedFrames() + enc.droppedFrames()) > 3
               && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// PSNR of the decoded picture against the I420 form of the source picture.
double psnr(const AVFrame* f, int index, int kW = ::kW, int kH = ::kH)
{
    std::vector<uint8_t> bgra(size_t(kW) * kH * 4);
    MovingPattern::draw(bgra.data(), kW * 4, kW, kH, index);
    std::vector<uint8_t> y(size_t(kW) * kH), u(size_t(kW / 2) * (kH / 2)), v(u.size());
    // libyuv names ARGB by the 32-bit word, which is B, G, R, A in memory, the layout drawn above.
    libyuv::ARGBToI420(bgra.data(), kW * 4, y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, kW, kH);
    double sum = 0;
    long n = 0;
    // Adds each plane into the same sum and n, so the result is one figure over all samples: 76800
    // luma and 2 * 19200 chroma at 320x240.
    auto plane = [&](const std::vector<uint8_t>& ref, const uint8_t* got, int stride, int w, int h) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // The reference rows are packed tightly, but the decoder's may be padded, so each
                // side uses its own row length.
                const double d = double(ref[size_t(r) * w + c]) - got[r * stride + c];
                sum += d * d;
                ++n;
            }
    };
    plane(y, f->data[0], f->linesize[0], kW, kH);
    plane(u, f->data[1], f->linesize[1], kW / 2, kH / 2);
    plane(v, f->data[2], f->linesize[2], kW / 2, kH / 2);
    const double mse = sum / double(n);
    // Identical pictures would divide by zero, so they count as 99 dB. The limit of 32 dB used
    // below means a mean squared error of about 41, or some 6 levels out of 255.
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class Encoder264Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes gtest skip the test body, so no test feeds an encoder
        // that did not open.
        ASSERT_TRUE(enc.InitEncoder(kW, kH, 1500)) << enc.errorText().toStdString();
        collector.attach(enc);
    }

    Encoder264 enc;
    // Destroyed before enc, being declared after it. The connected lambda points here, so a test
    // has to stop enc before it ends.
    Collector collector;
};

}

TEST_F(Encoder264Test, FirstOutputIsTheSequenceHeaderMessage)
{
    feed(enc, 20);
    enc.stop();
    const auto out = collector.take();
    ASSERT_GE(out.size(), 2u);
    const QByteArray& m = out[0].bytes;
    EXPECT_EQ(out[0].ts, 0u);
    // 12 bytes of message header, 5 of video tag, then the decoder configuration record, which
    // therefore starts at offset 17.
    ASSERT_GT(m.size(), 12 + 5 + 6);
    // Type-0 header on chunk stream 6, time stamp 0, type 9, stream id 1.
    EXPECT_EQ(uint8_t(m[0]), 0x06);
    EXPECT_EQ(m.mid(1, 3), QByteArray(3, '\0'));
    // Big-endian, and it counts the body without the 12 header bytes. A body split over several
    // chunks would have continuation headers in between, and the sizes would no longer match.
    const int bodyLen = (uint8_t(m[4]) << 16) | (uint8_t(m[5]) << 8) | uint8_t(m[6]);
    EXPECT_EQ(bodyLen, m.size() - 12) << "a short record fits in one chunk";
    EXPECT_EQ(uint8_t(m[7]), 9);
    // The stream id is little-endian, unlike the length before it.
    EXPECT_EQ(m.mid(8, 4), QByteArray::fromHex("01000000"));
    // Key frame with AVC (17), sequence header (00), composition offset 0, then the record's
    // version 1.
    EXPECT_EQ(m.mid(12, 6), QByteArray::fromHex("170000000001"));
    // The record's profile, compatibility and level are the SPS's bytes 1-3.
    const int spsLen = (uint8_t(m[12 + 11]) << 8) | uint8_t(m[12 + 12]);
    ASSERT_GT(spsLen, 4);
    EXPECT_EQ(uint8_t(m[12 + 13]) & 0x1F, 7) << "SPS";
    // The SPS starts at 12 + 13 with its NAL header byte, so its bytes 1-3 start at 12 + 14.
    EXPECT_EQ(m.mid(12 + 6, 3), m.mid(12 + 14, 3));
    EXPECT_EQ(uint8_t(m[12 + 9]), 0xFF) << "4-byte NAL lengths";
    EXPECT_EQ(uint8_t(m[12 + 10]), 0xE1) << "one SPS";

    // Pictures come as bare tag bodies without the 12-byte message header, so the tag starts at
    // byte 0.
    for (size_t i = 1; i < out.size(); ++i) {
        const QByteArray& b = out[i].bytes;
        ASSERT_GT(b.size(), 5 + 4);
        EXPECT_TRUE(uint8_t(b[0]) == 0x17 || uint8_t(b[0]) == 0x27) << i;
        EXPECT_EQ(uint8_t(b[1]), 0x01) << i;
        EXPECT_EQ(b.mid(2, 3), QByteArray(3, '\0')) << "no reordering, no composition offset";
        EXPECT_NE(out[i].ts, 0u);
    }
}

TEST_F(Encoder264Test, TimeStampsKeyFramesAndPicturesRoundTrip)
{
    // 130 pictures last 5.2 s, long enough to need more than one key frame under the 50-picture
    // limit below.
    const int count = 130;
    feed(enc, count);
    enc.stop();
    const auto out = collector.take();
    ASSERT_GT(out.size(), 100u);

    // The picture of call k (k >= 2) goes out stamped with call k-1's time:
    // 40, 80, ... with gaps only where the queue dropped a picture.
    const unsigned long long dropped = enc.droppedFrames();
    if (dropped == 0)
        EXPECT_EQ(out[1].ts, 40u);
    uint64_t last = 0;
    // Counts the stamps missing ahead of the first picture: a first stamp of 120 means that 40 and
    // 80 are missing, so 2.
    unsigned long long gaps = (out[1].ts - 40) / 40;
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_EQ(out[i].ts % 40, 0u) << i;
        EXPECT_GT(out[i].ts, last) << i;
        if (last)
            gaps += (out[i].ts - last) / 40 - 1;
        last = out[i].ts;
    }
    // Not an equality, because a picture dropped after the last one handed out leaves no gap to
    // count.
    EXPECT_LE(gaps, dropped);

    // A key frame first and then at least every 50 pictures (2 s).
    std::vector<size_t> keys;
    for (size_t i = 1; i < out.size(); ++i)
        if (uint8_t(out[i].bytes[0]) == 0x17)
            keys.push_back(i);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), 1u);
    // The end of the list serves as a last key frame, so the run after the final real one is
    // checked too. With keys at 1, 51 and 101 and 129 outputs, that run is 28.
    keys.push_back(out.size());
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_LE(keys[i] - keys[i - 1], 50u) << "key frames at " << out[keys[i - 1]].ts;

    // Decode the AVCC pictures with the record from the sequence header.
    const QByteArray& m = out[0].bytes;
    // The decoder wants the bare record, so the message header and the tag bytes are skipped.
    const std::vector<uint8_t> avcc(m.begin() + 12 + 5, m.end());
    AVDecoder dec;
    ASSERT_TRUE(dec.open(AV_CODEC_ID_H264, avcc));
    std::map<int64_t, double> quality;
    auto check = [&](const AVFrame* f) {
        ASSERT_EQ(f->width, kW);
        ASSERT_EQ(f->height, kH);
        ASSERT_EQ(f->format, AV_PIX_FMT_YUV420P);
        const int64_t ts = f->best_effort_timestamp;
        // Stamps lag the pictures by one call, as described above: stamp 40 belongs to picture 2,
        // hence 40 / 40 + 1.
        quality[ts] = psnr(f, int(ts / 40) + 1);
    };
    for (size_t i = 1; i < out.size(); ++i) {
        const QByteArray& b = out[i].bytes;
        ASSERT_TRUE(dec.decode(reinterpret_cast<const uint8_t*>(b.constData()) + 5, b.size() - 5,
                               int64_t(out[i].ts), check)) << i;
    }
    // Brings out pictures the decoder still holds; without it the count below could fall short.
    ASSERT_TRUE(dec.flush(check));
    // The map is keyed by stamp, so a lost picture or a repeated stamp makes it smaller than the
    // number of pictures.
    EXPECT_EQ(quality.size(), out.size() - 1);
    for (const auto& q : quality)
        EXPECT_GT(q.second, 32.0) << "picture at " << q.first;
}

// Decodes what a live encoder handed out: picture quality by time stamp.
std::map<int64_t, double> decodedQuality(const std::vector<Output>& out, int w, int h)
{
    std::map<int64_t, double> quality;
    // Without at least one picture after the sequence header there is nothing to decode, and
    // out[0] may not exist.
    if (out.size() < 2)
        return quality;
    const QByteArray& m = out[0].bytes;
    const std::vector<uint8_t> avcc(m.begin() + 12 + 5, m.end());
    AVDecoder dec;
    // EXPECT and not ASSERT, because gtest's ASSERT macros can only return from void functions.
    EXPECT_TRUE(dec.open(AV_CODEC_ID_H264, avcc));
    auto check = [&](const AVFrame* f) {
        EXPECT_EQ(f->width, w);
        EXPECT_EQ(f->height, h);
        const int64_t ts = f->best_effort_timestamp;
        quality[ts] = psnr(f, int(ts / 40) + 1, w, h);
    };
    for (size_t i = 1; i < out.size(); ++i) {
        const QByteArray& b = out[i].bytes;
        EXPECT_TRUE(dec.decode(reinterpret_cast<const uint8_t*>(b.constData()) + 5, b.size() - 5,
                               int64_t(out[i].ts), check)) << i;
    }
    EXPECT_TRUE(dec.flush(check));
    return quality;
}

// The live stream and the recording are handed the same buffer for a tick
// when their sizes match: one conversion serves both, and each stream still
// gets every picture in its own colours. At another size each converts its own.
TEST(Encoder264Shared, TwoEncodersOfOnePictureConvertItOnce)
{
    struct Case
    {
        int secondW, secondH;
        bool shared;
    };
    for (const Case c : {Case{kW, kH, true}, Case{kW / 2, kH / 2, false}}) {
        SCOPED_TRACE(c.secondW);
        Encoder264 a, b;
        ASSERT_TRUE(a.InitEncoder(kW, kH, 1500));
        ASSERT_TRUE(b.InitEncoder(c.secondW, c.secondH, 800));
        Collector ca, cb;
        ca.attach(a);
        cb.attach(b);
        // The cache is one instance for the whole process and its counter keeps running, so only
        // the difference belongs to this case.
        const uint64_t before = YuvConversionCache::instance().conversions();
        const int count = 60;
        for (int i = 0; i < count; ++i) {
            PixelBufferRef pic = PixelBufferRef::adopt(patternPicture(i));
            PixelBufferRef small;
            if (!c.shared) {
                small = PixelBufferRef::adopt(PixelBuffer::create(c.secondW, c.secondH));
                MovingPattern::draw(small->baseAddress(), small->bytesPerRow(), c.secondW, c.secondH, i);
            }
            // Both encoders get the same tick for the same picture, and a new one for each
            // picture.
            const uint64_t tick = 1000 + 40ull * unsigned(i);
            a.EncodeFrame(pic.get(), 40ull * unsigned(i), tick);
            b.EncodeFrame(c.shared ? pic.get() : small.get(), 40ull * unsigned(i), tick);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            // The same limit as in feed(), applied to each encoder; the loop below waits for the
            // slower one.
            auto behind = [&](Encoder264& e) { return i - 1 - long(e.encodedFrames() + e.droppedFrames()) > 3; };
            while ((behind(a) || behind(b)) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Both encoders finish before the counter is read, because the sums below take every
        // picture handed in as either converted or dropped.
        a.finish();
        b.finish();
        const uint64_t made = YuvConversionCache::instance().conversions() - before;
        // The first two calls hand nothing in (the time stamps of the calls before).
        const unsigned long long handed = 2 * (count - 2);
        const unsigned long long dropped = a.droppedFrames() + b.droppedFrames();
        if (c.shared) {
            EXPECT_LE(made, handed / 2 + dropped) << "one conversion per picture";
            // Adding dropped on the left avoids an unsigned subtraction that could wrap below
            // zero.
            EXPECT_GE(made + dropped, handed / 2);
        } else
            EXPECT_EQ(made, handed - dropped) << "each size its own";

        const auto qa = decodedQuality(ca.take(), kW, kH);
        const auto qb = decodedQuality(cb.take(), c.secondW, c.secondH);
        // With no drops this asks for 58 decoded pictures: 60 calls less the two that hand nothing
        // in.
        EXPECT_GE(qa.size(), size_t(count - 1 - a.droppedFrames()) - 1);
        EXPECT_GE(qb.size(), size_t(count - 1 - b.droppedFrames()) - 1);
        for (const auto& q : qa)
            EXPECT_GT(q.second, 32.0) << "first encoder, picture at " << q.first;
        for (const auto& q : qb)
            EXPECT_GT(q.second, 30.0) << "second encoder, picture at " << q.first;
    }
    EXPECT_EQ(YuvConversionCache::instance().heldPictures(), 0) << "nothing held after the encoders end";
}

TEST(Encoder264Stop, StopIsSafeInEveryState)
{
    {
        Encoder264 never;
        never.stop();
        never.stop();
    }
    {
        Encoder264 enc;
        PixelBufferRef pic = PixelBufferRef::adopt(patternPicture(0));
        enc.EncodeFrame(pic.get(), 0); // before InitEncoder: nothing happens
        ASSERT_TRUE(enc.InitEncoder(kW, kH, 800));
        enc.stop();
        enc.stop();
        enc.EncodeFrame(pic.get(), 40); // after stop: dropped quietly
        enc.EncodeFrame(pic.get(), 80);
        // The one reference left is the test's own pic.
        EXPECT_EQ(pic->refCount(), 1) << "a stopped encoder holds no picture";
    }
}

TEST(Encoder264Stop, StopWhileTheVideoWorkerFeeds)
{
    Encoder264 enc;
    ASSERT_TRUE(enc.InitEncoder(kW, kH, 800));
    std::atomic<bool> run{true};
    std::vector<PixelBufferRef> pics;
    for (int i = 0; i < 8; ++i)
        pics.push_back(PixelBufferRef::adopt(patternPicture(i)));
    // Feeds without waiting for the encoder, unlike feed(), so that the queue fills up.
    std::thread worker([&] {
        for (unsigned long long i = 0; run; ++i)
            enc.EncodeFrame(pics[i % pics.size()].get(), 40 * i);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Stops while the worker is still calling EncodeFrame(). Clearing run first would let the
    // worker leave before the two could overlap.
    enc.stop();
    run = false;
    // The worker uses enc and pics, so it must have ended before the reference counts are read and
    // before either goes out of scope.
    worker.join();
    EXPECT_GT(enc.droppedFrames(), 0u) << "a feeder faster than the encoder overflows the queue";
    for (const auto& p : pics)
        EXPECT_EQ(p->refCount(), 1);
}

TEST(Encoder264Threads, EveryThreadItStartsIsNamedForItsOutputAndEndsWithIt)
{
    struct Case
    {
        bool file;
        const char* encoder;
        const char* codec;
    };
    for (const Case c : {Case{false, "zv-live-h264", "zv-live-x264"}, Case{true, "zv-rec-h264", "zv-rec-x264"}}) {
        SCOPED_TRACE(c.encoder);
        // Threads already running are noted first, so only those this encoder adds are compared.
        const std::map<int, QString> before = ThreadNames::all();
        Encoder264 enc;
        std::atomic<int> packets{0};
        const bool opened = c.file ? enc.InitEncoderForFile(kW, kH, 800000, [&](AVPacket*) { ++packets; })
                                   : enc.InitEncoder(kW, kH, 800);
        ASSERT_TRUE(opened);
        feed(enc, 10);
        // A set, so several codec threads with the same name count once.
        std::set<QString> names;
        for (const auto& t : ThreadNames::added(before, ThreadNames::all()))
            names.insert(t.second);
        // x264 makes frame threads; a hardware encoder none of ours.
        std::set<QString> expected = {c.encoder};
        if (!enc.isHardware())
            expected.insert(c.codec);
        // An exact match: an added thread with any other name fails the test, just as a missing
        // one does.
        EXPECT_EQ(names, expected);
        enc.stop();
        // Looks right after stop() with no grace period, so stop() has to wait for its threads to
        // end.
        EXPECT_TRUE(ThreadNames::added(before, ThreadNames::all()).empty()) << "a thread outlived stop()";
    }
}
