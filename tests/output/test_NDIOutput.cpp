// The NDI sender against a stand-in runtime opened through the same loader
// the program uses; the stand-in records every call it gets.
#include "output/NDIOutput.h"
#include "platform/BundleValues.h"
#include "platform/NDIRuntime.h"
#include "platform/PixelBuffer.h"
#include "tests/output/fakendi/FakeNdiLog.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// A picture whose every byte depends on its seed and position.
PixelBufferRef picture(int w, int h, int seed)
{
    // The new buffer goes straight into a PixelBufferRef, so callers have no release call of their
    // own to make.
    PixelBufferRef p = PixelBufferRef::adopt(PixelBuffer::create(w, h));
    // The cast keeps the value modulo 256: seed 1 gives 31, 38, 45 and so on, seed 2 starts at 62.
    // Neighbouring bytes differ, so a shifted or partly written picture does not compare equal.
    for (size_t i = 0; i < p->dataSize(); ++i)
        p->baseAddress()[i] = uint8_t(i * 7 + seed * 31);
    return p;
}

// Takes a snapshot by value, which stays valid after the buffer is overwritten or released.
std::vector<uint8_t> bytesOf(PixelBuffer* p)
{
    return std::vector<uint8_t>(p->baseAddress(), p->baseAddress() + p->dataSize());
}

// Collects warning lines while it lives.
class WarningCapture
{
public:
    // The Qt message handler is global to the process, so the one it replaces is kept and put back
    // by the destructor.
    WarningCapture() { previous = qInstallMessageHandler(&WarningCapture::handler); }
    ~WarningCapture() { qInstallMessageHandler(previous); }
    static QStringList lines;

private:
    // Qt takes a plain function pointer, with no object to hand back, which is why this and the
    // list are static. Messages of other types are swallowed while a capture is installed.
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtWarningMsg)
            lines << text;
    }
    QtMessageHandler previous = nullptr;
};
// Outlives each capture, so tests can read it after the capture's scope closes; they must clear it
// beforehand or they count an earlier test's lines.
QStringList WarningCapture::lines;

// Gives each test a loaded runtime and an emptied call log. A failed assertion in SetUp keeps the
// test body from running, so the tests use both pointers unchecked.
class NDIOutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runtime = NDIRuntime::open(ZV_FAKE_NDI_FILE);
        ASSERT_TRUE(runtime->isLoaded()) << runtime->reason().toStdString();
        // Looked up through the same library file as the runtime, so it shows the calls made
        // through that runtime. It is emptied below because the tests compare whole call lists and
        // exact counts.
        log = fakeNdiLog(ZV_FAKE_NDI_FILE);
        ASSERT_NE(log, nullptr);
        *log = FakeNdiLog();
    }

    std::shared_ptr<const NDIRuntime> runtime;
    FakeNdiLog* log = nullptr;
};

} // namespace

TEST_F(NDIOutputTest, InitNamesTheSenderAndAnnouncesTheProduct)
{
    {
        // The inner scope ends the output's life before the last check, which looks for the
        // destroy call.
        NDIOutput out(runtime);
        ASSERT_TRUE(out.init(1920, 1080, 25));
        EXPECT_EQ(log->calls, (Calls{"initialize", "send_create", "metadata"}));
        EXPECT_EQ(log->senderName, "Zentrovia");
        EXPECT_TRUE(log->groupsNull);
        // The engine's clock paces the pictures, not the runtime.
        EXPECT_FALSE(log->clockVideo);
        EXPECT_FALSE(log->clockAudio);

        // The metadata is compared character for character, so the fourteen spaces between
        // attributes count as well.
        const std::string gap(14, ' ');
        const std::string expected = "<ndi_product long_name=\"Zentrovia NDI\"" + gap + "short_name=\"Zentrovia\"" + gap
                                     + "manufacturer=\"" ZV_BUNDLE_MAKER "\"" + gap + "version=\"1.000.000\"" + gap
                                     + "session=\"default\"" + gap + "model_name=\"ZV\"" + gap + "serial=\"ZVTR\"/>";
        ASSERT_EQ(log->metadata.size(), 1u);
        EXPECT_EQ(log->metadata[0].text, expected);
        // The length passed to the runtime includes the terminating zero, hence one more than the
        // text's size.
        EXPECT_EQ(log->metadata[0].length, int(expected.size()) + 1);
        EXPECT_EQ(log->metadata[0].timecode, LLONG_MAX);
    }
    // The sender goes with its object.
    EXPECT_EQ(log->calls.back(), "send_destroy");
}

TEST_F(NDIOutputTest, VideoFrameRecordDescribesTheCopiedPicture)
{
    // The sizes and rates differ so that fixed values would fail: 8 by 2 must give an aspect of 8
    // / 2 = 4.0, and its rate is 30 instead of 25.
    const struct
    {
        int w, h, fps;
        float aspect;
    } cases[] = {{1920, 1080, 25, 16.0f / 9.0f}, {1080, 1080, 25, 1.0f}, {8, 2, 30, 4.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        *log = FakeNdiLog();
        NDIOutput out(runtime);
        ASSERT_TRUE(out.init(c.w, c.h, c.fps));
        PixelBufferRef pic = picture(c.w, c.h, 1);
        out.sendVideoFrame(pic.get());

        // Pictures reach the runtime apart from the caller's thread, so the log may be read only
        // after this wait.
        ASSERT_TRUE(log->waitForVideo(1));
        ASSERT_EQ(log->video.size(), 1u);
        const ndi::VideoFrame& f = log->video[0].frame;
        EXPECT_EQ(f.xres, c.w);
        EXPECT_EQ(f.yres, c.h);
        EXPECT_EQ(f.fourCC, 0x41524742u); // 'B' 'G' 'R' 'A', first character lowest
        EXPECT_EQ(f.frameRateN, c.fps);
        EXPECT_EQ(f.frameRateD, 1);
        EXPECT_FLOAT_EQ(f.pictureAspectRatio, c.aspect);
        EXPECT_EQ(f.frameFormat, 1);
        EXPECT_EQ(f.timecode, LLONG_MAX);
        // Four bytes a pixel without row padding: 1920 pixels make a stride of 7680.
        EXPECT_EQ(f.lineStride, 4 * c.w);
        EXPECT_NE(f.data, pic->baseAddress());
        EXPECT_EQ(log->video[0].bytes, bytesOf(pic.get()));
    }
}

TEST_F(NDIOutputTest, PicturesAreCopiesTheCallerMayReuseAtOnce)
{
    NDIOutput out(runtime);
    ASSERT_TRUE(out.init(32, 18, 25));
    for (int seed = 1; seed <= 3; ++seed) {
        PixelBufferRef pic = picture(32, 18, seed);
        const std::vector<uint8_t> sent = bytesOf(pic.get());
        out.sendVideoFrame(pic.get());
        std::memset(pic->baseAddress(), 0, pic->dataSize()); // the compositor reuses its buffer
        // Waiting in each round leaves no picture pending when the next one comes, which is why
        // the dropped count ends at 0.
        ASSERT_TRUE(log->waitForVideo(size_t(seed)));
        EXPECT_NE(log->video.back().frame.data, pic->baseAddress());
        EXPECT_EQ(log->video.back().bytes, sent) << seed;
        EXPECT_FALSE(log->video.back().changedDuringSend) << seed;
    }
    EXPECT_EQ(out.droppedPictures(), 0u);
}

// The runtime stalls in its first send while nine more pictures come: none
// of those calls waits for it, the picture in the runtime stays whole, and
// when it returns the newest picture goes out next, the older ones dropped.
TEST_F(NDIOutputTest, AStalledRuntimeNeverHoldsUpTheCallerAndTheNewestPictureWins)
{
    NDIOutput out(runtime);
    ASSERT_TRUE(out.init(32, 18, 25));
    std::vector<PixelBufferRef> pics;
    // Index 0 is the picture that gets stuck, 1 to 9 come during the stall and 10 follows after
    // it. Seeds are the index plus one.
    for (int seed = 1; seed <= 11; ++seed)
        pics.push_back(picture(32, 18, seed));

    log->hold(true);
    // Feeding runs on a thread of its own so that a blocking send shows up as a timeout here and
    // not as a hung test.
    auto feeding = std::async(std::launch::async, [&] {
        out.sendVideoFrame(pics[0].get());
        // The first picture must be inside the runtime before the others come; otherwise a later
        // one could replace it and the dropped count would vary.
        log->waitFor([&] { return log->videoEntered == 1; });
        for (int i = 1; i < 10; ++i) {
            out.sendVideoFrame(pics[size_t(i)].get());
            // Clearing the source at once shows that a picture still waiting its turn is a copy
            // too.
            std::memset(pics[size_t(i)]->baseAddress(), 0, pics[size_t(i)]->dataSize());
        }
    });
    const bool fed = feeding.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The hold is lifted before the assertion: a future from std::async waits for its task when
    // destroyed, so returning early with a blocked feeder would hang.
    log->hold(false);
    feeding.wait();
    ASSERT_TRUE(fed) << "the sends waited for the stalled runtime";

    ASSERT_TRUE(log->waitForVideo(2));
    // Nine pictures came during the stall and only the last was kept: 9 - 1 = 8.
    EXPECT_EQ(out.droppedPictures(), 8u);
    out.sendVideoFrame(pics[10].get());
    ASSERT_TRUE(log->waitForVideo(3));
    ASSERT_EQ(log->video.size(), 3u);
    // The expected pictures are made afresh from their seeds, since the buffers at index 1 to 9
    // were cleared above.
    EXPECT_EQ(log->video[0].bytes, bytesOf(picture(32, 18, 1).get()));
    EXPECT_EQ(log->video[1].bytes, bytesOf(picture(32, 18, 10).get()));
    EXPECT_EQ(log->video[2].bytes, bytesOf(pics[10].get()));
    for (const auto& v : log->video)
        EXPECT_FALSE(v.changedDuringSend);
}

// The object goes while the runtime still holds one of its pictures: the
// sender is destroyed only after that send returned.
TEST_F(NDIOutputTest, DestroyedWhileTheRuntimeHoldsAPicture)
{
    log->hold(true);
    std::thread release([l = log] {
        l->waitFor([&] { return l->videoEntered == 1; });
        // Gives the main thread time to leave its scope, so that the output's destructor runs
        // while the picture is still held.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        l->hold(false);
    });
    {
        NDIOutput out(runtime);
        // Not an assertion that returns: leaving here would destroy a thread not yet joined, which
        // terminates the program.
        EXPECT_TRUE(out.init(32, 18, 25));
        PixelBufferRef pic = picture(32, 18, 4);
        out.sendVideoFrame(pic.get());
        EXPECT_TRUE(log->waitFor([&] { return log->videoEntered == 1; }));
    }
    release.join();
    ASSERT_TRUE(log->waitFor([&] { return !log->calls.empty() && log->calls.back() == "send_destroy"; }));
    ASSERT_GE(log->calls.size(), 2u);
    // The destroy call directly follows the send, with nothing between them.
    EXPECT_EQ(log->calls[log->calls.size() - 2], "video");
    ASSERT_EQ(log->video.size(), 1u);
    EXPECT_EQ(log->video[0].bytes, bytesOf(picture(32, 18, 4).get()));
    EXPECT_FALSE(log->video[0].changedDuringSend);
}

TEST_F(NDIOutputTest, PicturesThatDoNotFitAreNotSent)
{
    NDIOutput out(runtime);
    ASSERT_TRUE(out.init(16, 8, 25));
    // One size is too narrow, one has the right width but a row too many, and one is twice as
    // large both ways.
    for (QSize size : {QSize(8, 8), QSize(16, 9), QSize(32, 16)}) {
        PixelBufferRef other = picture(size.width(), size.height(), 5);
        out.sendVideoFrame(other.get());
    }
    out.sendVideoFrame(nullptr);

    // Pictures go out in order: had any of those been sent, it would come first.
    PixelBufferRef fits = picture(16, 8, 6);
    out.sendVideoFrame(fits.get());
    ASSERT_TRUE(log->waitForVideo(1));
    ASSERT_EQ(log->video.size(), 1u);
    EXPECT_EQ(log->video[0].bytes, bytesOf(fits.get()));
}

TEST_F(NDIOutputTest, AudioGoesOutAsOneFullChunk)
{
    // Source bytes hold a ramp; anything beyond one chunk must not be read.
    std::vector<int16_t> source(4000);
    // The ramp runs from -20000 to 3999 * 13 - 20000 = 31987, so it stays within 16 bits.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = int16_t(i * 13 - 20000);
    // 882 frames of two channels at two bytes each: 882 * 4 = 3528.
    const int chunk = 3528;
    const struct
    {
        const char* name;
        bool null;
        int bytes;
        int kept; // bytes of the source that arrive; the rest of the chunk is silence
    } cases[] = {
        {"one chunk", false, chunk, chunk},
        {"more than a chunk", false, 5000, chunk},
        {"a short chunk", false, 100, 100},
        {"nothing", false, 0, 0},
        {"a negative count", false, -4, 0},
        {"no data", true, chunk, 0},
    };

    NDIOutput out(runtime);
    ASSERT_TRUE(out.init(16, 8, 25));
    // Leave old samples in the chunk so that padding is seen to replace them.
    std::vector<int16_t> loud(chunk / 2, 12345);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs this anew, because the case before may have left silence in the chunk.
        // The log is then emptied so that only the tested call is counted.
        out.sendAudioBuffer(reinterpret_cast<char*>(loud.data()), chunk, 0, 0);
        log->audio.clear();
        out.sendAudioBuffer(c.null ? nullptr : reinterpret_cast<char*>(source.data()), c.bytes, 123, 456);

        // There is no wait as for video: the chunk must have reached the runtime by the time the
        // call returns.
        ASSERT_EQ(log->audio.size(), 1u);
        const ndi::AudioFrameInterleaved16s& f = log->audio[0].frame;
        EXPECT_EQ(f.sampleRate, 44100);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.samples, 882);
        // The 123 and 456 passed above do not show up in the frame's timecode.
        EXPECT_EQ(f.timecode, 0);
        EXPECT_EQ(f.referenceLevel, 0);
        std::vector<int16_t> expected(chunk / 2, 0);
        // With 100 bytes kept, the first 50 samples come from the ramp and the other 1714 stay
        // zero.
        std::memcpy(expected.data(), source.data(), size_t(c.kept));
        EXPECT_EQ(log->audio[0].samples, expected);
    }
}

TEST_F(NDIOutputTest, FailedStartsLeaveTheOutputSilent)
{
    const struct
    {
        const char* name;
        bool initialize, create;
        int w, h;
        Calls calls;
    } cases[] = {
        {"runtime does not start", false, true, 64, 36, {"initialize"}},
        {"no sender made", true, false, 64, 36, {"initialize", "send_create"}},
        {"no work size yet", true, true, -1, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *log = FakeNdiLog();
        // Set after the log was emptied, which would otherwise overwrite both results.
        log->initializeResult = c.initialize;
        log->createResult = c.create;
        WarningCapture::lines.clear();
        {
            // Declared before the output so that it is destroyed after it and also catches
            // warnings from the output's destructor.
            WarningCapture capture;
            NDIOutput out(runtime);
            EXPECT_FALSE(out.init(c.w, c.h, 25));
            PixelBufferRef pic = picture(64, 36, 1);
            out.sendVideoFrame(pic.get());
            char pcm[3528] = {};
            out.sendAudioBuffer(pcm, sizeof pcm, 0, 0);
        }
        EXPECT_EQ(log->calls, c.calls);
        // One warning for the failed init; the two sends after it add none.
        ASSERT_EQ(WarningCapture::lines.size(), 1);
        EXPECT_TRUE(WarningCapture::lines[0].startsWith("NDI OUTPUT UNAVAILABLE: ")) << WarningCapture::lines[0].toStdString();
    }
}

TEST(NDIOutputWithoutRuntime, InitFailsAndSendsDoNothing)
{
    const QString missing = "/nonexistent/zv-ndi/libndi.so.6";
    // Opening a missing library still yields an object, which carries the reason and can be given
    // to an output.
    std::shared_ptr<const NDIRuntime> absent = NDIRuntime::open(missing);
    EXPECT_FALSE(absent->isLoaded());
    EXPECT_TRUE(absent->reason().contains(missing)) << absent->reason().toStdString();

    WarningCapture::lines.clear();
    {
        WarningCapture capture;
        NDIOutput out(absent);
        EXPECT_FALSE(out.init(1920, 1080, 25));
        PixelBufferRef pic = picture(1920, 1080, 1);
        out.sendVideoFrame(pic.get());
        std::vector<char> pcm(3528, 1);
        out.sendAudioBuffer(pcm.data(), int(pcm.size()), 0, 0);
    }
    ASSERT_EQ(WarningCapture::lines.size(), 1);
    EXPECT_TRUE(WarningCapture::lines[0].contains(missing)) << WarningCapture::lines[0].toStdString();
}

TEST(NDIRuntimeLoader, ALibraryWithoutTheSenderCallsIsNotLoaded)
{
    std::shared_ptr<const NDIRuntime> partial = NDIRuntime::open(ZV_FAKE_NDI_PARTIAL_FILE);
    EXPECT_FALSE(partial->isLoaded());
    const QString why = partial->reason();
    // The reason must list every one of these missing functions, not just the first.
    for (const char* name : {"NDIlib_send_create", "NDIlib_send_send_video", "NDIlib_util_send_send_audio_interleaved_16s"})
        EXPECT_TRUE(why.contains(name)) << why.toStdString();
    EXPECT_FALSE(why.contains("NDIlib_initialize")) << why.toStdString();
    // Although initialize is not reported as missing, its pointer is null: a library that fails
    // the check offers no call to start it with.
    EXPECT_EQ(partial->calls().initialize, nullptr);
}
