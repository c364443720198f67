/*
 * Drives ZVAudioDeviceModule in both directions. Sound given to deliverPlayout is queued and, once
 * playout is initialised and started, leaves block by block through the audio callback; sound
 * given to PushFrame goes to a GStreamer appsrc when one is set as target. Pulls gathers the
 * blocks and their times under a mutex, since they arrive while the test's own thread is waiting.
 * Where playout is not started, the queue is emptied by hand with RequestPlayoutData followed by
 * GetPlayoutData.
 */
#include "calls/ZVAudioDeviceModule.h"
#include "calls/GstRuntime.h"

#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using zvrtc::ZVAudioDeviceModule;

namespace {

// 441-frame blocks whose samples count up from `first`, so order and loss show.
std::vector<int16_t> ramp(int blocks, int first = 0)
{
    // Two samples per frame: one block is 882 samples or 1764 bytes. The remainder by 30000 keeps
    // long ramps inside 16 bits; 100 blocks are 88200 samples and start over twice.
    std::vector<int16_t> s(size_t(blocks) * ZVAudioDeviceModule::kBlockFrames * 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t((first + int(i)) % 30000);
    return s;
}

struct Pulls
{
    std::mutex mutex;
    std::vector<long long> timesUs;
    std::vector<int16_t> samples;

    // The callback holds a pointer to this object, so it must not run once the Pulls is gone.
    zvrtc::AudioCallback callback()
    {
        return [this](unsigned char* pcm, int bytes) {
            using namespace std::chrono;
            // Taken before the lock, so that waiting for the mutex does not shift the measured
            // time. The steady clock does not jump when the system time is set.
            const long long now = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
            std::lock_guard<std::mutex> lock(mutex);
            timesUs.push_back(now);
            const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
            samples.insert(samples.end(), s, s + bytes / 2);
        };
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return timesUs.size();
    }
};

// Tests the condition before the time limit, so one that already holds succeeds at once. The
// condition runs on the calling thread and has to do its own locking, as Pulls::count does.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

TEST(ZVAudioDeviceModule, AnswersItsFormatAndRefusesOneChannelRecording)
{
    ZVAudioDeviceModule port(100);
    uint32_t rate = 0;
    EXPECT_EQ(0, port.PlayoutSampleRate(&rate));
    EXPECT_EQ(44100u, rate);
    EXPECT_EQ(0, port.RecordingSampleRate(&rate));
    EXPECT_EQ(44100u, rate);
    int channel = -1;
    EXPECT_EQ(0, port.RecordingChannel(&channel));
    EXPECT_EQ(ZVAudioDeviceModule::ChannelBoth, channel);
    bool stereo = false;
    EXPECT_EQ(0, port.StereoPlayoutIsAvailable(&stereo));
    EXPECT_TRUE(stereo);
    // Sound is handled as stereo frames only, so picking a single channel is an error while asking
    // for both succeeds.
    EXPECT_EQ(-1, port.SetRecordingChannel(ZVAudioDeviceModule::ChannelLeft));
    EXPECT_EQ(0, port.SetRecordingChannel(ZVAudioDeviceModule::ChannelBoth));
}

TEST(ZVAudioDeviceModule, PlayoutAndRecordingStartOnlyWhenInitialised)
{
    ZVAudioDeviceModule port(101);
    EXPECT_EQ(-1, port.StartPlayout());
    EXPECT_FALSE(port.Playing());
    EXPECT_EQ(-1, port.StartRecording());
    EXPECT_EQ(0, port.InitPlayout());
    EXPECT_EQ(0, port.InitRecording());
    EXPECT_EQ(0, port.StartPlayout());
    // Starting again while playing is no error and changes nothing.
    EXPECT_EQ(0, port.StartPlayout());
    EXPECT_TRUE(port.Playing());
    EXPECT_EQ(0, port.StartRecording());
    EXPECT_TRUE(port.Recording());
    EXPECT_EQ(0, port.StopPlayout());
    EXPECT_FALSE(port.Playing());
    EXPECT_EQ(0, port.StopRecording());
    EXPECT_FALSE(port.Recording());
    // Stopping does not undo the initialisation.
    EXPECT_TRUE(port.PlayoutIsInitialized());
}

// The guest's sound comes out in order, one 10 ms block per pull, the first
// at once and the others never sooner than 10 ms after the one before.
TEST(ZVAudioDeviceModule, PlayoutPullsTenMillisecondBlocksInOrder)
{
    ZVAudioDeviceModule port(102);
    Pulls pulls;
    port.setAudioCallback(pulls.callback());
    const std::vector<int16_t> sound = ramp(20);
    // Queued before playout starts. 20 blocks are 200 ms, under the quarter second the queue
    // holds, so none of them is dropped.
    port.deliverPlayout(sound.data(), int(sound.size() * 2));
    port.InitPlayout();
    // Started twice: still one thread, or blocks would come closer together.
    ASSERT_EQ(0, port.StartPlayout());
    ASSERT_EQ(0, port.StartPlayout());
    ASSERT_TRUE(waitFor([&] { return pulls.count() >= 20; }, 10000));
    port.StopPlayout();

    std::lock_guard<std::mutex> lock(pulls.mutex);
    // Exactly 20: once the sound is used up, no empty or repeated block follows.
    ASSERT_EQ(20u, pulls.timesUs.size());
    EXPECT_EQ(sound, pulls.samples);
    // The 100 microseconds below 10 ms allow for the time between a pull and its timestamp.
    for (size_t i = 1; i < pulls.timesUs.size(); ++i)
        EXPECT_GE(pulls.timesUs[i] - pulls.timesUs[i - 1], 9900) << "pull " << i;
}

TEST(ZVAudioDeviceModule, PullsWaitForSoundAndGoOnWhenItComes)
{
    ZVAudioDeviceModule port(103);
    Pulls pulls;
    port.setAudioCallback(pulls.callback());
    port.InitPlayout();
    port.StartPlayout();
    // Room for about ten blocks; with nothing queued the callback must not be given silence.
    QThread::msleep(100);
    EXPECT_EQ(0u, pulls.count());
    // 220 frames are not a block; the rest completes it.
    const std::vector<int16_t> sound = ramp(3);
    // 220 frames of 4 bytes are 880 bytes, about half of the 1764 in a block.
    const int part = 220 * 4;
    port.deliverPlayout(sound.data(), part);
    QThread::msleep(50);
    EXPECT_EQ(0u, pulls.count());
    // part counts bytes, hence the char pointer. The remaining 4412 of the 5292 bytes complete the
    // first block and bring two more.
    port.deliverPlayout(reinterpret_cast<const char*>(sound.data()) + part, int(sound.size() * 2) - part);
    ASSERT_TRUE(waitFor([&] { return pulls.count() >= 3; }, 10000));
    port.StopPlayout();
    std::lock_guard<std::mutex> lock(pulls.mutex);
    EXPECT_EQ(sound, pulls.samples);
}

TEST(ZVAudioDeviceModule, WithoutACallbackPullsStillTakeTheSound)
{
    ZVAudioDeviceModule port(104);
    const std::vector<int16_t> sound = ramp(5);
    port.deliverPlayout(sound.data(), int(sound.size() * 2));
    port.InitPlayout();
    port.StartPlayout();
    // 0 means that no block is left, so the playout thread has used up the sound although nobody
    // listened.
    ASSERT_TRUE(waitFor([&] { return port.RequestPlayoutData(ZVAudioDeviceModule::kBlockFrames) == 0; }, 10000));
    // A callback set now hears only what comes after.
    Pulls pulls;
    port.setAudioCallback(pulls.callback());
    // Starts at 7, while the blocks of the first sound start at multiples of 882, so a leftover
    // block would not compare equal.
    const std::vector<int16_t> more = ramp(1, 7);
    port.deliverPlayout(more.data(), int(more.size() * 2));
    ASSERT_TRUE(waitFor([&] { return pulls.count() >= 1; }, 10000));
    port.StopPlayout();
    std::lock_guard<std::mutex> lock(pulls.mutex);
    EXPECT_EQ(more, pulls.samples);
}

TEST(ZVAudioDeviceModule, PlayoutKeepsAQuarterSecondAtMostAndDropsTheOldest)
{
    ZVAudioDeviceModule port(105);
    const int blocks = 100;   // a second
    const std::vector<int16_t> sound = ramp(blocks);
    // Playout is not started here, so no thread takes blocks from the queue while the loop below
    // empties it.
    port.deliverPlayout(sound.data(), int(sound.size() * 2));
    std::vector<int16_t> kept;
    std::vector<int16_t> block(ZVAudioDeviceModule::kBlockFrames * 2);
    while (port.RequestPlayoutData(ZVAudioDeviceModule::kBlockFrames) > 0) {
        port.GetPlayoutData(block.data());
        kept.insert(kept.end(), block.begin(), block.end());
    }
    // The loop adds whole blocks only, so this holds only while kMaxQueuedFrames is a multiple of
    // kBlockFrames. A quarter second at 44100 Hz is 11025 frames, or 25 blocks.
    ASSERT_EQ(size_t(ZVAudioDeviceModule::kMaxQueuedFrames) * 2, kept.size());
    // Comparing with the end of the sound shows that the newest part was kept.
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), sound.end() - long(kept.size())));
    // A new peer connection starts with nothing queued.
    port.deliverPlayout(sound.data(), ZVAudioDeviceModule::kBlockBytes);
    port.resetPlayout();
    EXPECT_EQ(0, port.RequestPlayoutData(ZVAudioDeviceModule::kBlockFrames));
}

// Pushed sound reaches the pipeline's appsrc byte for byte; what is not a
// whole number of frames, or too long, is refused; with no pipeline the
// block goes nowhere.
TEST(ZVAudioDeviceModule, PushedBlocksReachTheAppsrc)
{
    // GStreamer has to be initialised before the first gst call below.
    ASSERT_TRUE(zvrtc::GstRuntime::ensure());
    ZVAudioDeviceModule port(106);
    const std::vector<int16_t> block = ramp(1);
    // No target yet: the push succeeds and the block is gone. Had it been kept, the second sample
    // pulled below would be a full block and not 8 bytes.
    EXPECT_EQ(0, port.PushFrame(block.data(), ZVAudioDeviceModule::kBlockBytes));

    // With sync=false the sink gives out samples as they arrive and does not wait for their
    // timestamps.
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time caps=audio/x-raw,format=S16LE,rate=44100,channels=2,layout=interleaved "
        "! appsink name=out sync=false",
        nullptr);
    ASSERT_NE(nullptr, pipeline);
    // gst_bin_get_by_name returns a new reference, so src and out are each released at the end
    // besides the pipeline.
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    port.setRecordingTarget(src);

    // 1763 cuts a frame, -4 is whole frames but negative, and 44100 * 4 + 4 is one frame over a
    // second. Only the first and last case reach the pipeline, as the samples pulled below
    // confirm.
    const struct
    {
        int bytes;
        int result;
    } cases[] = {{ZVAudioDeviceModule::kBlockBytes, 0}, {1763, -1}, {0, -1}, {-4, -1}, {44100 * 4 + 4, -1}, {8, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.result, port.PushFrame(block.data(), c.bytes)) << c.bytes << " bytes";
    EXPECT_EQ(-1, port.PushFrame(nullptr, 8));

    // Waits up to five seconds and gives null if nothing arrived, so a lost block fails the test
    // and does not hang it.
    GstSample* first = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
    ASSERT_NE(nullptr, first);
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(first), &map, GST_MAP_READ);
    ASSERT_EQ(size_t(ZVAudioDeviceModule::kBlockBytes), map.size);
    EXPECT_EQ(0, memcmp(map.data, block.data(), map.size));
    // Unmapped before the sample is released, because the sample holds the buffer.
    gst_buffer_unmap(gst_sample_get_buffer(first), &map);
    gst_sample_unref(first);
    GstSample* second = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(8u, gst_buffer_get_size(gst_sample_get_buffer(second)));
    gst_sample_unref(second);

    // The port lets go of the appsrc before the pipeline is taken down. An element has to be in
    // the NULL state before its last reference is dropped.
    port.setRecordingTarget(nullptr);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(out);
    gst_object_unref(pipeline);
}
