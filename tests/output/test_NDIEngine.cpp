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

#include <algorithm>
#include <cstring>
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
    void makeMix(unsigned long long, bool, PixelBuffer**, int, int, bool, PixelBuffer**, bool ndi,
                 PixelBuffer** nb, bool, PixelBuffer**, int, int) override
    {
        ++mixes;
        std::fill(picture->baseAddress(), picture->baseAddress() + picture->dataSize(), uint8_t(mixes));
        if (ndi)
            *nb = picture;
    }
    void setBackground(QString) override {}
    void refreshLogo(QString, QString, int) override {}
    void setIgnoreOptimization(bool) override {}
    void setMixContext(QOpenGLContext*) override {}
    PixelBuffer* picture;
    int mixes = 0;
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

    PictureScene* scene = nullptr;
};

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

    // On again: the same sender goes on, without a new name or metadata, and
    // the pictures keep taking the buffers in turn.
    EXPECT_TRUE(m.turnNDIOutput());
    m.master_video_tick(80, 0);
    EXPECT_EQ(count(log->calls, "send_create"), 1);
    EXPECT_EQ(count(log->calls, "metadata"), 1);
    EXPECT_EQ(count(log->calls, "initialize"), 1);
    ASSERT_EQ(log->video.size(), 2u);
    EXPECT_NE(log->video[1].frame.data, log->video[0].frame.data);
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
