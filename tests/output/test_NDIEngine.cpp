// The engine's NDI switch with the program's own factory entry: the runtime
// is found the way an installed one is, through NDI_RUNTIME_DIR_V6, and is
// the stand-in that records every call.
#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/IMainScene.h"
#include "core/Manager.h"
#include "output/NDIOutput.h"
#include "platform/NDIRuntime.h"
#include "platform/PixelBuffer.h"
#include "tests/output/fakendi/FakeNdiLog.h"

#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <vector>

namespace {

int count(const std::vector<std::string>& calls, const char* name)
{
    return int(std::count(calls.begin(), calls.end(), name));
}

// Hands the NDI output a picture of the work size whose bytes change per mix.
class PictureScene : public IMainScene
{
public:
    explicit PictureScene(QSize size) : picture(PixelBuffer::create(size.width(), size.height())) {}
    ~PictureScene() override { picture->release(); }
    MainScene* mainScene() override { return nullptr; }
    void makeMix(unsigned long long, bool, PixelBuffer**, int, int, bool, PixelBuffer**, int, int, bool ndi,
                 PixelBuffer** nb, bool, PixelBuffer**, int, int) override
    {
        const int n = ++mixes;
        std::fill(picture->baseAddress(), picture->baseAddress() + picture->dataSize(), uint8_t(n));
        if (ndi)
            *nb = picture;
    }
    void setBackground(QString) override {}
    void refreshLogo(QString, QString, int) override {}
    void setIgnoreOptimization(bool) override {}
    void setMixContext(QOpenGLContext*) override {}
    PixelBuffer* picture;
    std::atomic<int> mixes{0};
};

class NDIEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the NDI entry of the program's factory; the picture comes from a stand-in compositor.
        installEngineParts();
        auto makeSender = EngineFactory::makeNDISender;
        EngineFactory::reset();
        EngineFactory::makeNDISender = makeSender;
        EngineFactory::makeMainScene = [this](QSize size) -> IMainScene* { return scene = new PictureScene(size); };
    }
    void TearDown() override { EngineFactory::reset(); }

    // The stand-in runtime, found the way an installed one is.
    FakeNdiLog* installedRuntime()
    {
        qputenv("NDI_RUNTIME_DIR_V6", ZV_FAKE_NDI_DIR);
        if (!NDIRuntime::shared()->isLoaded())
            return nullptr;
        FakeNdiLog* log = fakeNdiLog(ZV_FAKE_NDI_FILE);
        if (log)
            *log = FakeNdiLog();
        return log;
    }

    PictureScene* scene = nullptr;
};

// The mix numbers of the pictures the runtime received (each picture is
// filled with its number), checked to be whole and in the order made.
std::vector<int> receivedInOrder(FakeNdiLog* log)
{
    std::vector<int> numbers;
    for (const FakeNdiLog::Video& v : log->video) {
        EXPECT_FALSE(v.changedDuringSend);
        EXPECT_FALSE(v.bytes.empty());
        if (v.bytes.empty())
            continue;
        EXPECT_EQ(std::count(v.bytes.begin(), v.bytes.end(), v.bytes[0]), long(v.bytes.size())) << "a torn picture";
        numbers.push_back(v.bytes[0]);
    }
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_LT(numbers[i - 1], numbers[i]) << "picture " << i << " out of order";
    return numbers;
}

} // namespace

TEST_F(NDIEngineTest, SwitchingFeedsOneSenderMadeOnce)
{
    qputenv("NDI_RUNTIME_DIR_V6", ZV_FAKE_NDI_DIR);
    ASSERT_TRUE(EngineFactory::makeNDISender);
    ASSERT_TRUE(NDIRuntime::shared()->isLoaded()) << NDIRuntime::shared()->reason().toStdString();
    EXPECT_EQ(NDIRuntime::shared()->reason(), QString(ZV_FAKE_NDI_DIR) + "/libndi.so.6");
    FakeNdiLog* log = fakeNdiLog(ZV_FAKE_NDI_FILE);
    ASSERT_NE(log, nullptr);
    *log = FakeNdiLog();

    Manager m;
    m.start(64, 36);
    ASSERT_NE(scene, nullptr);
    std::vector<char> pcm(NDIOutput::kAudioBytes);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = char(i % 97);

    EXPECT_TRUE(m.turnNDIOutput());
    EXPECT_EQ(log->calls, (std::vector<std::string>{"initialize", "send_create", "metadata"}));
    m.master_video_tick(0, 0);
    m.master_audio_tick(pcm.data(), 0, 0, int(pcm.size()));
    ASSERT_TRUE(log->waitForVideo(1));
    ASSERT_EQ(log->video.size(), 1u);
    EXPECT_EQ(log->video[0].frame.xres, 64);
    EXPECT_EQ(log->video[0].frame.yres, 36);
    EXPECT_EQ(log->video[0].bytes, std::vector<uint8_t>(64 * 36 * 4, uint8_t(scene->mixes)));
    ASSERT_EQ(log->audio.size(), 1u);
    EXPECT_EQ(log->audio[0].frame.samples, 882);
    EXPECT_EQ(std::memcmp(log->audio[0].samples.data(), pcm.data(), pcm.size()), 0);

    // Off: nothing is fed.
    EXPECT_FALSE(m.turnNDIOutput());
    m.master_video_tick(40, 0);
    m.master_audio_tick(pcm.data(), 20, 0, int(pcm.size()));
    EXPECT_EQ(log->video.size(), 1u);
    EXPECT_EQ(log->audio.size(), 1u);

    // On again: the same sender goes on, without a new name or metadata.
    EXPECT_TRUE(m.turnNDIOutput());
    m.master_video_tick(80, 0);
    ASSERT_TRUE(log->waitForVideo(2));
    EXPECT_EQ(count(log->calls, "send_create"), 1);
    EXPECT_EQ(count(log->calls, "metadata"), 1);
    EXPECT_EQ(count(log->calls, "initialize"), 1);
    ASSERT_EQ(log->video.size(), 2u);
    EXPECT_EQ(log->video[1].bytes, std::vector<uint8_t>(64 * 36 * 4, uint8_t(scene->mixes)));
    m.stop();
}

TEST_F(NDIEngineTest, WithoutARuntimeTheSwitchStillFlipsAndNothingIsSent)
{
    EngineFactory::makeNDISender = []() -> INDISender* {
        return new NDIOutput(NDIRuntime::open("/nonexistent/zv-ndi/libndi.so.6"));
    };
    FakeNdiLog* log = fakeNdiLog(ZV_FAKE_NDI_FILE);
    ASSERT_NE(log, nullptr);
    *log = FakeNdiLog();
    Manager m;
    m.start(64, 36);
    std::vector<char> pcm(NDIOutput::kAudioBytes, 3);

    EXPECT_TRUE(m.turnNDIOutput());
    m.master_video_tick(0, 0);
    m.master_audio_tick(pcm.data(), 0, 0, int(pcm.size()));
    EXPECT_EQ(scene->mixes, 1);
    EXPECT_FALSE(m.turnNDIOutput());
    EXPECT_TRUE(log->calls.empty());
    m.stop();
}

// A runtime stalled in its send does not stall the video ticks: they go on
// composing, and when the runtime comes back the newest picture goes out.
TEST_F(NDIEngineTest, AStalledRuntimeDoesNotHoldUpTheVideoTicks)
{
    FakeNdiLog* log = installedRuntime();
    ASSERT_NE(log, nullptr) << NDIRuntime::shared()->reason().toStdString();
    Manager m;
    m.start(64, 36);
    ASSERT_TRUE(m.turnNDIOutput());

    log->hold(true);
    auto ticking = std::async(std::launch::async, [&] {
        m.master_video_tick(0, 0);
        log->waitFor([&] { return log->videoEntered == 1; });
        for (int i = 1; i < 50; ++i)
            m.master_video_tick((unsigned long long)(i) * 40, 0);
    });
    const bool ticked = ticking.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    log->hold(false);
    ticking.wait();
    ASSERT_TRUE(ticked) << "the video tick waited for the runtime";
    EXPECT_EQ(scene->mixes, 50);

    ASSERT_TRUE(log->waitForVideo(2));
    const std::vector<int> numbers = receivedInOrder(log);
    EXPECT_EQ(numbers, (std::vector<int>{1, 50}));
    m.stop();
}

// The engine's own clock with a runtime that takes 200 ms for every picture
// (as one that paced its sends, or a slow network, would): the clock keeps
// its 25 frames a second, and the runtime gets the newest picture each time
// it is ready for one.
TEST_F(NDIEngineTest, ASlowRuntimeDoesNotSlowTheVideoClock)
{
    FakeNdiLog* log = installedRuntime();
    ASSERT_NE(log, nullptr) << NDIRuntime::shared()->reason().toStdString();
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (!shared)
        GTEST_SKIP() << "no shared OpenGL context: the clocks start with one";
    log->slowVideo(200);
    Manager m;
    m.start(64, 36);
    ASSERT_TRUE(m.turnNDIOutput());
    m.setCommonOpenGLContext(shared);
    QElapsedTimer clock;
    clock.start();
    const int before = scene->mixes;
    QThread::msleep(3000);
    const int mixes = scene->mixes - before;
    const double seconds = clock.elapsed() / 1000.0;
    m.stop();

    // Waiting on the runtime would make it about 5 a second.
    std::printf("%d video ticks in %.2f s with a runtime taking 200 ms a picture\n", mixes, seconds);
    EXPECT_GT(mixes, int(seconds * 25 * 0.5)) << "the video ticks waited for the runtime";
    ASSERT_TRUE(log->waitFor([&] { return !log->video.empty() && log->video.back().bytes.size() > 0
                                          && log->video.back().bytes[0] == uint8_t(scene->mixes); },
                             5000))
        << "the last picture made did not go out";
    const std::vector<int> numbers = receivedInOrder(log);
    EXPECT_GE(numbers.size(), size_t(seconds * 5 * 0.5));
    EXPECT_LE(numbers.size(), size_t(seconds * 5) + 2);
}
