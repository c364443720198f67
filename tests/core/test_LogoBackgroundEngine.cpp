// Choosing the logo and background through the engine, as the settings window
// does, with GIFs of thousands of full-size frames: the window is never held
// while they decode, and the programme shows them once they are ready.
#include "core/MainScene.h"
#include "tests/support/ComposingEngine.h"
#include "tests/support/EventWait.h"
#include "tests/support/GuiHeartbeat.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestGif.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QColor kMagenta(255, 0, 255), kYellow(255, 255, 0), kCyan(0, 255, 255), kWhite(255, 255, 255);
// 2,000 frames of 1920 x 1080, 40 KB as a file, seconds to decode whole.
const QSize kGifSize(1920, 1080);
const int kGifFrames = 2000;

bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The engine at 192 x 108: a logo at 25 % (27 high) and a background
// stretched to the work size both fit the reader's memory budget, so a whole
// file is decoded before anything shows.
class LogoBackgroundEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): OpenGL needs one; scripts/test.sh starts Xvfb";
        ASSERT_TRUE(dir.isValid());
        engine = std::make_unique<ComposingEngine>(QSize(192, 108));
        ASSERT_NE(engine->scene, nullptr);
        ASSERT_TRUE(engine->scene->waitForLayerPictures(30000));
    }
    void TearDown() override { engine.reset(); }

    QString longGif(const QString& name, const QColor& colour, int frames = kGifFrames)
    {
        const QString path = dir.filePath(name);
        const QString why = TestGif::makeLong(path, kGifSize, frames, {40}, {colour});
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        return path;
    }

    // Colours of the last composed picture, top row first: inside the
    // logo's coloured upper half (top-right, 25 %), and in the background's
    // upper and lower halves away from the logo.
    struct Seen
    {
        QColor logo, backgroundTop, backgroundBottom;
    };
    Seen seen()
    {
        const QImage p = engine->tap->last();
        if (p.isNull())
            return {};
        const int w = p.width(), h = p.height();
        return {p.pixelColor(w * 864 / 1000, h * 7 / 100), p.pixelColor(w / 5, h / 5), p.pixelColor(w / 5, h * 4 / 5)};
    }
    bool logoShows(const QColor& colour) { return near(seen().logo, colour); }

    QTemporaryDir dir;
    std::unique_ptr<ComposingEngine> engine;
};

} // namespace

TEST_F(LogoBackgroundEngineTest, ChoosingLongGifsReturnsAtOnceAndTheyShowWhenDecoded)
{
    const QString logo = longGif("logo.gif", kMagenta);
    const QString background = longGif("background.gif", kCyan);
    ASSERT_TRUE(engine->startComposing());
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine->tap->frames() >= 5; }, 30000));

    GuiHeartbeat heartbeat;
    QElapsedTimer call;
    call.start();
    global_manager->setBackground(background);
    global_manager->refreshLogo(logo, "top-right", 25);
    const qint64 callMs = call.elapsed();

    const bool shown = EventWait::spinUntil(
        [&] {
            const Seen s = seen();
            return near(s.logo, kMagenta) && near(s.backgroundTop, kCyan) && near(s.backgroundBottom, kWhite);
        },
        // Decoding 4,000 full-size frames takes 5 s on an idle machine and
        // minutes on one shared by a whole test run.
        TestEnv::scaledMs(600000));
    const qint64 stall = heartbeat.longestStallMs();
    printf("[ figure ] logo and background of %d frames at %dx%d chosen: the calls took %lld ms, longest GUI stall "
           "%lld ms, shown after %lld ms\n",
           kGifFrames, kGifSize.width(), kGifSize.height(), callMs, stall, call.elapsed());
    EXPECT_TRUE(shown) << "logo " << seen().logo.name().toStdString() << ", background "
                       << seen().backgroundTop.name().toStdString();
    // Decoding whole took 5 s on the GUI thread.
    EXPECT_LT(callMs, TestEnv::scaledMs(100));
    EXPECT_LT(stall, TestEnv::scaledMs(1000));

    // The animation plays on: the frames keep coming, the logo stays.
    const int frames = engine->tap->frames();
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine->tap->frames() >= frames + 10; }, 30000));
    EXPECT_TRUE(logoShows(kMagenta));
}

TEST_F(LogoBackgroundEngineTest, ALogoChosenWhileAnotherDecodesEndsWithTheLaterOne)
{
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString still = dir.filePath("still.png");
    ASSERT_TRUE(red.save(still));
    const QString first = longGif("first.gif", kMagenta);
    const QString second = longGif("second.gif", kYellow, 50); // quick to decode
    ASSERT_TRUE(engine->startComposing());
    global_manager->refreshLogo(still, "top-right", 25);
    ASSERT_TRUE(EventWait::spinUntil([&] { return logoShows(Qt::red); }, TestEnv::scaledMs(30000)));
    engine->tap->take();

    GuiHeartbeat heartbeat;
    global_manager->refreshLogo(first, "top-right", 25);
    global_manager->refreshLogo(second, "top-right", 25);
    ASSERT_TRUE(EventWait::spinUntil([&] { return logoShows(kYellow); }, TestEnv::scaledMs(120000)))
        << "logo " << seen().logo.name().toStdString();
    EXPECT_LT(heartbeat.longestStallMs(), TestEnv::scaledMs(1000));
    ASSERT_TRUE(engine->scene->waitForLayerPictures(TestEnv::scaledMs(120000)));
    const int frames = engine->tap->frames();
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine->tap->frames() >= frames + 10; }, 30000));
    EXPECT_TRUE(logoShows(kYellow)) << "the first choice must not land after the second";

    // Until the second was ready the red logo stayed; the first never showed.
    int red_ = 0, magenta = 0;
    for (const QImage& p : engine->tap->take()) {
        const QColor c = p.pixelColor(p.width() * 864 / 1000, p.height() * 7 / 100);
        red_ += near(c, Qt::red);
        magenta += near(c, kMagenta);
    }
    EXPECT_GT(red_, 0);
    EXPECT_EQ(magenta, 0);

    // Hidden while a choice decodes: it stays hidden.
    global_manager->refreshLogo(first, "top-right", 25);
    global_manager->refreshLogo(first, "hidden", 25);
    ASSERT_TRUE(engine->scene->waitForLayerPictures(TestEnv::scaledMs(120000)));
    const int after = engine->tap->frames();
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine->tap->frames() >= after + 10; }, 30000));
    EXPECT_FALSE(logoShows(kMagenta));
    EXPECT_FALSE(logoShows(kYellow));
}

TEST_F(LogoBackgroundEngineTest, StoppingTheEngineWhileGifsDecodeGivesThemUp)
{
    const QString logo = longGif("logo.gif", kMagenta);
    const QString background = longGif("background.gif", kCyan);
    ASSERT_TRUE(engine->startComposing());
    LogCapture log;
    global_manager->setBackground(background);
    global_manager->refreshLogo(logo, "top-right", 25);
    // Let both decoders get going.
    EventWait::spin(200);

    QElapsedTimer stop;
    stop.start();
    engine->manager.stop();
    const qint64 stopMs = stop.elapsed();
    printf("[ figure ] engine stopped while two GIFs of %d frames decode: %lld ms, %d decodings given up\n",
           kGifFrames, stopMs, int(log.linesStartingWith("GIF DECODING ABANDONED").size()));
    EXPECT_LT(stopMs, TestEnv::scaledMs(1000));
    // Nothing decodes any more once the stop has returned.
    EXPECT_TRUE(engine->scene->waitForLayerPictures(0));
    EXPECT_LE(log.linesStartingWith("GIF DECODING ABANDONED").size(), 2);
    EXPECT_TRUE(log.linesStartingWith("LOAD ANIMATED LOGO: QSize(48, 27)").isEmpty());
}
