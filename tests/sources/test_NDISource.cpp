// NDI sources with a stand-in runtime that lists sources and hands out
// frames the test chooses, found the way an installed runtime is.
#include "platform/NDIRuntime.h"
#include "sources/CaptureDevices.h"
#include "sources/NDISource.h"
#include "tests/sources/fakendirecv/FakeNdiFeed.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RealSourcesEngine.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToneTools.h"

#include <QElapsedTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A BGRA picture of one colour, rows `stride` bytes apart (padding 0xEE).
std::vector<uint8_t> solid(int w, int h, int stride, uint8_t b, uint8_t g, uint8_t r)
{
    // Every byte starts as padding and only w pixels per row are overwritten. With w 40 and a
    // stride of 224, bytes 160 to 223 of each row stay 0xEE.
    std::vector<uint8_t> bytes(size_t(stride) * size_t(h), 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bytes.data() + size_t(y) * size_t(stride) + size_t(x) * 4;
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 255;
        }
    return bytes;
}

// Planar float sine, every channel the same, at `peak` (1.0 is the
// reference level, 20 dB below full scale).
std::vector<float> planarSine(int rate, int channels, int samples, double hz, double peak, long long first = 0)
{
    // The channels lie one after another, so sample k of channel c sits at c * samples + k; with
    // 480 samples, channel 1 starts at index 480. Passing the number of samples already sent as
    // `first` carries the phase over, so that successive frames join into one unbroken sine.
    std::vector<float> out(size_t(channels) * size_t(samples));
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < samples; ++k)
            out[size_t(c) * size_t(samples) + size_t(k)] =
                float(peak * std::sin(2 * M_PI * hz * double(first + k) / rate));
    return out;
}

// Everything in the source's sound ring, as the mix would pull it.
std::vector<int16_t> drainRing(NDISource& src)
{
    std::vector<int16_t> heard;
    unsigned int* chunk = nullptr;
    while (src.readAudioChunk(&chunk)) {
        const int16_t* s = reinterpret_cast<const int16_t*>(chunk);
        // One entry of the chunk is a stereo frame of two 16-bit samples. The copy has to come
        // before the release, which gives the chunk back to the ring.
        heard.insert(heard.end(), s, s + AVSource::kChunkFrames * 2);
        src.releaseAudioChunk();
    }
    return heard;
}

class NDISourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("NDI_RUNTIME_DIR_V6", ZV_FAKE_NDI_RECV_DIR);
        ASSERT_TRUE(NDIRuntime::shared()->canReceive()) << NDIRuntime::shared()->receiveReason().toStdString();
        feed = fakeNdiFeed(ZV_FAKE_NDI_RECV_FILE);
        ASSERT_NE(feed, nullptr);
        // Tests count from nothing: connected() waits for `created` to fill, and `destroyed` is
        // compared with exact numbers, so what an earlier test left would spoil both.
        feed->reset();
    }

    // A source connected to the stand-in's receiver.
    std::unique_ptr<NDISource> connected(const QString& address = "10.1.2.3:5961")
    {
        auto src = std::make_unique<NDISource>(address);
        // The receiver may be made after the constructor has returned, so this waits until the
        // feed has recorded one. It is an EXPECT because a fatal assertion cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(feed->waitFor([&] { return !feed->created.empty(); }));
        return src;
    }

    FakeNdiFeed* feed = nullptr;
};

} // namespace

TEST_F(NDISourceTest, SourcesOnTheNetworkJoinTheCameraList)
{
    feed->sources = {{"STUDIO (Cam 1)", "192.168.1.20:5961"}, {"LAPTOP (Slides)", "192.168.1.31:5962"}};
    LogCapture log;
    QStringList list;
    NDISource::enumerateDevices(list);
    EXPECT_EQ(list, QStringList({"STUDIO (Cam 1)#msp#NDI_SOURCE:192.168.1.20:5961",
                                 "LAPTOP (Slides)#msp#NDI_SOURCE:192.168.1.31:5962"}));
    EXPECT_EQ(log.linesStartingWith("NDI item: 1 2").size(), 1);
    // Three waits of 100 are expected even though both sources were there from the start.
    EXPECT_EQ(feed->waits, std::vector<uint32_t>({100, 100, 100}));

    // The program's camera list carries them after the cameras.
    const QStringList cameras = getVideoCaptureDevices();
    EXPECT_TRUE(cameras.endsWith(list.last()));
    EXPECT_TRUE(cameras.contains(list.first()));

    // With nothing on the network the finder still waits, and lists nothing.
    feed->sources.clear();
    // The listing above left its waits here; clearing them makes the count of three below belong
    // to the next call alone.
    feed->waits.clear();
    QStringList none;
    NDISource::enumerateDevices(none);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(feed->waits.size(), 3u);
}

TEST_F(NDISourceTest, NoRuntimeListsNothingAndReceivesNothing)
{
    const QString missing = TestEnv::home() + "/no-such/libndi.so.6";
    // Opening a path that does not exist still gives an object to ask, one that cannot receive,
    // rather than a null pointer.
    std::shared_ptr<const NDIRuntime> absent = NDIRuntime::open(missing);
    EXPECT_FALSE(absent->canReceive());
    // The entry already in the list shows that enumeration leaves the caller's items alone.
    QStringList list {"kept"};
    NDISource::enumerateDevices(list, absent);
    EXPECT_EQ(list, QStringList({"kept"}));

    LogCapture log;
    NDISource src("10.0.0.9:5961", nullptr, absent);
    // The source gives up receiving by itself, with no shutdown call, but not necessarily before
    // the constructor returns, hence the wait.
    ASSERT_TRUE(EventWait::spinUntil([&] { return !src.isReceiving(); }, TestEnv::scaledMs(10000)));
    EXPECT_EQ(log.linesStartingWith("NDI FAILED").size(), 1);
    EXPECT_TRUE(src.isWaiting());
    int w = -1, h = -1;
    // The -1 values must be overwritten: draw reports failure and still sets the size to 0 by 0.
    EXPECT_FALSE(src.draw(1, &w, &h));
    EXPECT_EQ(QSize(w, h), QSize(0, 0));
}

TEST_F(NDISourceTest, ARuntimeThatOnlySendsListsAndReceivesNothing)
{
    std::shared_ptr<const NDIRuntime> sender = NDIRuntime::open(ZV_FAKE_NDI_SENDONLY_FILE);
    // Loaded and able to receive are separate answers: this library opens, yet lacks a receiving
    // function, and the reason has to name it.
    EXPECT_TRUE(sender->isLoaded()) << sender->reason().toStdString();
    EXPECT_FALSE(sender->canReceive());
    EXPECT_TRUE(sender->receiveReason().contains("NDIlib_recv_capture")) << sender->receiveReason().toStdString();
    QStringList list;
    NDISource::enumerateDevices(list, sender);
    EXPECT_TRUE(list.isEmpty());

    LogCapture log;
    NDISource src("10.0.0.9:5961", nullptr, sender);
    ASSERT_TRUE(EventWait::spinUntil([&] { return !src.isReceiving(); }, TestEnv::scaledMs(10000)));
    EXPECT_EQ(log.linesStartingWith("NDI FAILED").size(), 1);
    EXPECT_TRUE(src.isWaiting());
}

TEST_F(NDISourceTest, AReceiverThatCannotBeMadeLeavesTheSourceWaiting)
{
    // Has to be set before the source is constructed, since that is what sets off the attempt to
    // make a receiver.
    feed->createFails = true;
    LogCapture log;
    NDISource src("10.0.0.9:5961");
    ASSERT_TRUE(EventWait::spinUntil([&] { return !src.isReceiving(); }, TestEnv::scaledMs(10000)));
    EXPECT_EQ(log.linesStartingWith("NDI FAILED").size(), 1);
    EXPECT_TRUE(src.isWaiting());
    // No receiver came into being, so none may be handed back for destruction.
    EXPECT_EQ(feed->destroyed, 0);
}

TEST_F(NDISourceTest, ReceiverSettingsAndABoundedStop)
{
    auto src = connected("192.168.1.20:5961");
    {
        // The source's side writes to the feed too, so these fields are read under its lock. The
        // braces end the lock before the feed is used again.
        std::lock_guard<std::mutex> l(feed->lock);
        EXPECT_EQ(feed->created, std::vector<std::string>({"192.168.1.20:5961"}));
        // The sender is picked by its address alone, so the name stays null.
        EXPECT_EQ(feed->createSettings.source.name, nullptr);
        EXPECT_EQ(feed->createSettings.colorFormat, ndi::kRecvColorBGRXBGRA);
        EXPECT_EQ(feed->createSettings.bandwidth, ndi::kRecvBandwidthHighest);
        EXPECT_FALSE(feed->createSettings.allowVideoFields);
    }
    // Before the first picture the source shows nothing.
    int w = -1, h = -1;
    EXPECT_FALSE(src->draw(1, &w, &h));
    EXPECT_TRUE(src->isWaiting());
    EXPECT_TRUE(src->getHasAudio());
    EXPECT_TRUE(src->getTitle().isEmpty());

    // Metadata is given back and changes nothing.
    feed->pushMetadata();
    ASSERT_TRUE(feed->waitDrained());
    EXPECT_TRUE(src->isWaiting());

    // The sender is silent: shutdown still ends the receiver soon.
    QElapsedTimer t;
    t.start();
    // The receiver must be gone by the time shutdown returns, which is why the next check does not
    // wait.
    src->shutdown();
    EXPECT_FALSE(src->isReceiving());
    EXPECT_LT(t.elapsed(), TestEnv::scaledMs(NDISource::kStopWaitMs));
    std::lock_guard<std::mutex> l(feed->lock);
    EXPECT_EQ(feed->destroyed, 1);
}

// Frames that do not add up are dropped before anything is copied; the
// stand-in allocates exactly the bytes each frame has, so a read past them
// shows in the sanitizer build.
TEST_F(NDISourceTest, FramesThatDoNotAddUpAreDropped)
{
    auto src = connected();
    // A good frame comes first, so that each bad one can be seen to leave the 32 by 18 picture in
    // place.
    feed->pushVideo(32, 18, 32 * 4, ndi::kFourCCBGRA, solid(32, 18, 32 * 4, 10, 20, 30));
    ASSERT_TRUE(feed->waitDrained());
    ASSERT_FALSE(src->isWaiting());
    ASSERT_EQ(src->width, 32);

    // UYVY takes two bytes a pixel, so a stride of 64 for 32 pixels adds up and the format is the
    // only thing wrong with that case.
    const uint32_t UYVY = ndi::fourCC('U', 'Y', 'V', 'Y');
    struct Case
    {
        const char* what;
        int w, h, stride;
        uint32_t fourCC;
        // The size really allocated, set apart from the claimed shape so that a huge frame needs
        // little memory. The case of 8192 rows of 1 << 30 bytes claims 2^43 bytes with 16 behind
        // it, and that product cut to 32 bits would be 0.
        size_t bytes;
        bool nullData;
    } cases[] = {
        {"stride shorter than a row", 32, 18, 32 * 4 - 4, ndi::kFourCCBGRA, size_t(32 * 4 - 4) * 18, false},
        {"zero stride", 32, 18, 0, ndi::kFourCCBGRA, 64, false},
        {"negative stride", 32, 18, -128, ndi::kFourCCBGRA, 128 * 18, false},
        {"zero width", 0, 18, 128, ndi::kFourCCBGRA, 128 * 18, false},
        {"negative height", 32, -18, 128, ndi::kFourCCBGRA, 128 * 18, false},
        {"wider than any sender", 100000, 2, 400000, ndi::kFourCCBGRA, 16, false},
        {"taller than any sender", 2, 1 << 20, 8, ndi::kFourCCBGRA, 16, false},
        {"stride times height past any frame (and past 32 bits)", 8192, 8192, 1 << 30, ndi::kFourCCBGRA, 16, false},
        {"a pixel format not asked for", 32, 18, 64, UYVY, 64 * 18, false},
        {"no data", 32, 18, 128, ndi::kFourCCBGRA, 128 * 18, true},
    };
    // A running total: each bad frame must add exactly one, so a frame that is let through or
    // counted twice fails under its own case name.
    quint64 dropped = 0;
    for (const Case& c : cases) {
        feed->pushVideo(c.w, c.h, c.stride, c.fourCC, std::vector<uint8_t>(c.bytes, 0x55), c.nullData);
        ASSERT_TRUE(feed->waitDrained()) << c.what;
        EXPECT_EQ(src->droppedFrames(), ++dropped) << c.what;
        EXPECT_EQ(QSize(src->width, src->height), QSize(32, 18)) << c.what;
    }

    // Padded rows and a new size are taken: only each row's pixels are copied.
    feed->pushVideo(40, 20, 40 * 4 + 64, ndi::kFourCCBGRX, solid(40, 20, 40 * 4 + 64, 1, 2, 3));
    ASSERT_TRUE(feed->waitDrained());
    EXPECT_EQ(src->droppedFrames(), dropped);
    EXPECT_EQ(QSize(src->width, src->height), QSize(40, 20));

    // Sound frames too.
    struct SoundCase
    {
        const char* what;
        int rate, channels, samples, stride;
        // The floats allocated. In the first case a stride of 3836 bytes is 959 floats, one short
        // of the 960 samples; the second channel would then start at 959 and end at 1919, which is
        // just what is there.
        size_t floats;
    } sounds[] = {
        {"channel stride shorter than the samples", 48000, 2, 960, 960 * 4 - 4, 960 * 2 - 1},
        {"no channels", 48000, 0, 960, 960 * 4, 960},
        {"no samples", 48000, 2, 0, 0, 1},
        {"a sample rate of 0", 0, 2, 960, 960 * 4, 960 * 2},
        {"more samples than any sender sends", 48000, 1, 10000000, 40000000, 4},
    };
    for (const SoundCase& c : sounds) {
        feed->pushAudio(c.rate, c.channels, c.samples, c.stride, std::vector<float>(c.floats, 0.5f));
        ASSERT_TRUE(feed->waitDrained()) << c.what;
        EXPECT_EQ(src->droppedFrames(), ++dropped) << c.what;
    }
    // No good sound was pushed in this test, so anything in the ring would have come from a
    // rejected frame.
    EXPECT_EQ(src->availableAudioFrames(), 0);
    src->shutdown();
}

TEST_F(NDISourceTest, SoundOfEveryShapeReachesTheRingAsStereoAt44100)
{
    // One source serves all the cases, so the changes of rate and channel count between them are
    // tested as well.
    auto src = connected();
    struct Case
    {
        const char* what;
        int rate;
        int channels;
        double hz;
    } cases[] = {
        {"mono 48 kHz, heard on both channels", 48000, 1, 1000},
        {"stereo 48 kHz", 48000, 2, 700},
        {"four channels at 48 kHz, the first two kept", 48000, 4, 1200},
        {"44100 Hz, passed through", 44100, 2, 900},
    };
    const double peak = 3.0; // 3 x 32767 / 10 at 20 dB reference level
    for (const Case& c : cases) {
        // Frames of different lengths, one larger than the resampler's ring.
        const int lengths[] = {480, 1920, 7000, 1024, 9600, 4000, 2000};
        // Counts the samples sent so far in this case. It gives each frame its starting phase and,
        // at the end, the length to expect.
        long long at = 0;
        for (int n : lengths) {
            feed->pushAudio(c.rate, c.channels, n, n * 4, planarSine(c.rate, c.channels, n, c.hz, peak, at));
            at += n;
        }
        ASSERT_TRUE(feed->waitDrained()) << c.what;
        // Emptying the ring here also lets the next case start without sound from this one.
        const std::vector<int16_t> heard = drainRing(*src);
        const int frames = int(heard.size() / 2);
        // Every input frame arrives (less what a resampler holds back).
        const double expected = double(at) * 44100 / c.rate;
        // The lengths add up to 26024 samples, which makes about 23910 frames from 48 kHz and
        // 26024 from 44100 Hz.
        EXPECT_NEAR(frames, expected, 1920 + 2 * AVSource::kChunkFrames) << c.what;
        // Fatal on purpose: with fewer than 8820 frames the tail pointer below would lie before
        // the start of the buffer.
        ASSERT_GT(frames, 8820) << c.what;
        // The last 0.2 s is measured, well away from the switch of rate and tone at the start of
        // the case.
        const int16_t* tail = heard.data() + (frames - 8820) * 2;
        EXPECT_NEAR(ToneTools::dominantFrequency(tail, 8820), c.hz, 10) << c.what;
        // A peak of 3.0 should come out near 9830 on each side, mono input included.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(ToneTools::toneAmplitude(tail, 8820, c.hz, ch), peak * 3276.7, 400) << c.what << " ch " << ch;
    }
    EXPECT_EQ(src->droppedFrames(), 0u);
}

// Through the program's registry and compositor: the camera entry makes an
// NDI source, its picture reaches the programme and its sound the mix.
TEST_F(NDISourceTest, ReceivedPictureAndSoundReachTheProgramme)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display";
    LogCapture quiet;
    feed->sources = {{"STUDIO (Cam 1)", "192.168.1.20:5961"}};
    QStringList list;
    NDISource::enumerateDevices(list);
    ASSERT_EQ(list.size(), 1);

    RealSourcesEngine engine;
    SceneSlot* slot = engine.oneSlotOnAir();
    ASSERT_NE(slot, nullptr);
    slot->insertSource("CAM", list.first(), QVariant());
    // Found under the same string the slot was given. The cast fails if the registry made some
    // other kind of source from the camera entry.
    auto* src = qobject_cast<NDISource*>(engine.manager.findSource(list.first()));
    ASSERT_NE(src, nullptr);
    // Also guards the front() call below, which needs a non-empty list.
    ASSERT_TRUE(feed->waitFor([&] { return !feed->created.empty(); }));
    EXPECT_EQ(feed->created.front(), "192.168.1.20:5961");
    ASSERT_TRUE(engine.startComposing());

    // The colour arguments run blue, green, red, so the programme's centre should read red 90,
    // green 200, blue 40. This one frame has to last for all the pictures composed later.
    feed->pushVideo(64, 36, 64 * 4, ndi::kFourCCBGRA, solid(64, 36, 64 * 4, 40, 200, 90));
    // Two seconds of a mono 48 kHz tone.
    for (int i = 0; i < 50; ++i)
        feed->pushAudio(48000, 1, 1920, 1920 * 4, planarSine(48000, 1, 1920, 1000, 3.0, i * 1920LL));
    ASSERT_TRUE(feed->waitDrained());

    // Lets a few pictures go by first, as they may have been composed before the frame arrived.
    engine.nextPictures(3);
    const QImage programme = engine.nextPictures(1);
    ASSERT_FALSE(programme.isNull());
    const QRgb centre = programme.pixel(programme.width() / 2, programme.height() / 2);
    EXPECT_NEAR(qRed(centre), 90, 6);
    EXPECT_NEAR(qGreen(centre), 200, 6);
    EXPECT_NEAR(qBlue(centre), 40, 6);

    // The result is thrown away: this empties the tap of what was mixed earlier, so the 22050
    // frames awaited next, half a second, are fresh.
    engine.tap->takeSound();
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine.tap->soundFrames() >= 22050; }, TestEnv::scaledMs(20000)));
    const std::vector<int16_t> mixed = engine.tap->takeSound();
    // The tone was sent at a peak of 3.0, about 9830 in 16-bit samples, so 8000 leaves room for
    // some loss on the way.
    EXPECT_GT(ToneTools::bestToneAmplitude(mixed, 1000), 8000);
    const int frames = int(mixed.size() / 2);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_GT(ToneTools::toneAmplitude(mixed.data(), std::min(frames, 8820), 1000, ch), 8000) << "channel " << ch;
    EXPECT_NEAR(ToneTools::dominantFrequency(mixed.data(), std::min(frames, 8820)), 1000, 10);

    // Removing the source through the manager has to stop its receiver too, without a shutdown
    // call from the test.
    engine.manager.delSource(list.first());
    EXPECT_FALSE(src->isReceiving());
}
