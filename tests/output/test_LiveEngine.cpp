// Going live through the engine with the program's own live-session entry:
// the engine's video and audio ticks (driven here by stand-in workers) feed
// the session, nginx records what arrives.
#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/IMainScene.h"
#include "core/Manager.h"
#include "tests/support/EventWait.h"
#include "tests/support/FFprobe.h"
#include "tests/support/GuiHeartbeat.h"
#include "tests/support/LiveOutcome.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/PicturePool.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TickFeeder.h"

#include <QSignalSpy>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Serves as the stream name in the publish, as the name by which the recording is looked up, and
// as the text TearDown searches the log for, so it must be too distinctive to turn up in a log
// line by chance.
const QString Key = QStringLiteral("zv-Engine-Key-3307");

using EventWait::spin;
using EventWait::spinUntil;

// The compositor's live output: a moving picture at the streaming size, asked
// for only while the engine is live.
class LiveScene : public IMainScene
{
public:
    MainScene* mainScene() override { return nullptr; }
    // Hands a picture back through liveBuffer only when live is set; otherwise that pointer and
    // the counter stay untouched. Dividing the time by 40 gives the picture number: times 0 to 39
    // ask for picture 0, time 1000 for picture 25.
    void makeMix(unsigned long long time, bool live, PixelBuffer** liveBuffer, int airWidth, int airHeight, bool,
                 PixelBuffer**, int, int, bool, PixelBuffer**, bool, PixelBuffer**, int, int) override
    {
        if (!live)
            return;
        *liveBuffer = pictures.next(airWidth, airHeight, int(time / 40));
        ++liveMixes;
    }
    void setBackground(QString) override {}
    void refreshLogo(QString, QString, int) override {}
    void setIgnoreOptimization(bool) override {}
    void setMixContext(QOpenGLContext*) override {}

    PicturePool pictures;
    // Atomic because the tests read it while the feeder's ticks may still be adding to it.
    std::atomic<int> liveMixes{0};
};

class LiveEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the live-session entry of the program's factory.
        installEngineParts();
        // Copied before the reset, which empties the factory, and put back afterwards; the other
        // installed parts stay out.
        auto makeLiveSession = EngineFactory::makeLiveSession;
        EngineFactory::reset();
        EngineFactory::makeLiveSession = makeLiveSession;
        // Keeps a borrowed pointer to the scene the engine asks for, so scene is null until
        // Manager::start has run. The requested size is ignored.
        EngineFactory::makeMainScene = [this](QSize) -> IMainScene* { return scene = new LiveScene(); };
    }
    void TearDown() override
    {
        // The scene maker captures this fixture, so it must not stay in the factory after the
        // fixture is gone.
        EngineFactory::reset();
        for (const QString& line : logs.lines())
            EXPECT_FALSE(line.contains(Key)) << line.toStdString();
    }

    LogCapture logs;
    LiveScene* scene = nullptr;
};

}

TEST_F(LiveEngineTest, TheTicksFeedTheStreamWhileLive)
{
    ASSERT_TRUE(EngineFactory::makeLiveSession);
    NginxRtmpServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();

    Manager m;
    global_manager = &m;
    m.start(1280, 720);
    ASSERT_NE(scene, nullptr);
    // The feeder passes the byte count before the time, while master_audio_tick takes the time
    // second and the bytes last, so the lambda reorders them.
    TickFeeder ticks([&](unsigned long long time) { m.master_video_tick(time, 0); },
                     [&](char* pcm, int bytes, unsigned long long time) { m.master_audio_tick(pcm, time, 0, bytes); },
                     true);
    ticks.start();
    // Not live: the compositor is not asked for a live picture.
    ASSERT_TRUE(spinUntil([&] { return ticks.videoTicks() >= 5; }, 10000));
    EXPECT_EQ(scene->liveMixes.load(), 0);
    EXPECT_EQ(m.getRTMPState(), "");

    // The start is taken on at once; the outcome follows in the status text.
    GuiHeartbeat heartbeat;
    ASSERT_TRUE(m.startRTMPAir(false, "127.0.0.1", server.rtmpPort(), "live", Key, 480, 270, 800, 128));
    EXPECT_TRUE(m.isLive());
    qint64 ms = 0;
    ASSERT_EQ(LiveOutcome::wait([&] { return m.getRTMPState(); }, 60000, &ms), "OK");
    printf("[ figure ] nginx, a start through the engine: \"OK\" after %lld ms, longest GUI stall %lld ms\n", ms,
           heartbeat.longestStallMs());
    EXPECT_LT(heartbeat.longestStallMs(), TestEnv::scaledMs(1000));
    // dropped starts at 1 so that the later check for 0 passes only if getAirStat really wrote the
    // value.
    unsigned long long bytes = 0, frames = 0, dropped = 1;
    ASSERT_TRUE(spinUntil(
        [&] {
            m.getAirStat(&bytes, &frames, &dropped);
            return bytes > 0 && frames >= 75;
        },
        30000));
    EXPECT_EQ(dropped, 0u);
    m.stopAir();
    EXPECT_FALSE(m.isLive());
    EXPECT_EQ(m.getRTMPState(), "");
    // Read after stopAir. One more mix is allowed, for a tick that had already begun as live when
    // the stop came; 200 ms leaves room for about five 40 ms ticks to show any that go on.
    const int mixes = scene->liveMixes.load();
    spin(200);
    ticks.stop();
    EXPECT_LE(scene->liveMixes.load(), mixes + 1) << "live pictures asked for after the stop";

    QString error;
    const QJsonObject probe = server.probeRecording(Key, &error);
    ASSERT_FALSE(probe.isEmpty()) << error.toStdString();
    EXPECT_EQ(FFprobe::stream(probe, "video").value("width").toInt(), 480);
    EXPECT_EQ(FFprobe::stream(probe, "video").value("height").toInt(), 270);
    EXPECT_EQ(FFprobe::stream(probe, "audio").value("codec_name").toString(), "aac");
    // Looser than the 75 frames waited for: 50 pictures of 40 ms are two seconds out of three.
    EXPECT_GE(FFprobe::packets(probe, "video").size(), 50);
    EXPECT_GE(FFprobe::packets(probe, "audio").size(), 80);
    m.stop();
    global_manager = nullptr;
}

TEST_F(LiveEngineTest, AFailedStartIsReportedOnceAndEndsTheLivePictures)
{
    Manager m;
    global_manager = &m;
    m.start(1280, 720);
    // Attached before the start, so that an early report is counted too.
    QSignalSpy errors(&m, &Manager::connectionError);
    ASSERT_TRUE(m.startRTMPAir(false, "127.0.0.1", TestEnv::freePort(), "live", Key, 480, 270, 800, 128));
    EXPECT_TRUE(m.isLive());
    EXPECT_EQ(LiveOutcome::wait([&] { return m.getRTMPState(); }, 30000), "ERROR: 1010 (RTMP NOT CONNECTED)");
    // Gives a second report time to arrive before the count is checked.
    spin(200);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "RTMP NOT CONNECTED");
    // No live pictures are made for a stream that is not there.
    EXPECT_FALSE(m.isLive());
    m.stopAir();
    // The error text stays readable after the failure until stopAir clears it.
    EXPECT_EQ(m.getRTMPState(), "");
    m.stop();
    global_manager = nullptr;
}
