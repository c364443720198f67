/*
 * Plays a 660 Hz tone into a private PulseAudio null sink and opens that sink's monitor as an
 * AVSource microphone, then checks that the tone comes out of the source's sound ring and that no
 * picture does. The fixture loads the sink before it starts the player, because paplay is pointed
 * at the sink by name. Teardown goes the other way, player first and module last.
 */
#include "sources/AVGrabber.h"
#include "sources/AVSource.h"
#include "tests/support/FrameCounterMedia.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SinkMonitor.h"
#include "tests/support/ToneTools.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr double kToneHz = 660;

QString pactl(const QStringList& args)
{
    // An empty result stands for a timeout, a failed start or a non-zero exit code alike. For
    // load-module the output is what TearDown later hands to unload-module.
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// A PulseAudio sink of its own with a tone playing into it; its monitor is
// the microphone under test.
class TonePlayingSink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString why = SinkMonitor::unavailableReason();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        // The process id keeps the sinks of test processes running side by side apart.
        sink = QString("zv_mic_%1").arg(QCoreApplication::applicationPid());
        module = pactl({"load-module", "module-null-sink", "sink_name=" + sink});
        ASSERT_FALSE(module.isEmpty()) << "cannot make a null sink";
        QString error;
        const QString tone = dir.filePath("tone.wav");
        ASSERT_TRUE(FrameCounterMedia::makeFile(
            tone, {"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=60", "-ac", "2"}, &error))
            << error.toStdString();
        player.start("paplay", {"--device=" + sink, tone});
        ASSERT_TRUE(player.waitForStarted(5000));
    }
    void TearDown() override
    {
        // TearDown also runs after a skip or a failed assertion in SetUp, so the player may never
        // have started and the module may be empty.
        if (player.state() != QProcess::NotRunning) {
            player.kill();
            player.waitForFinished(3000);
        }
        if (!module.isEmpty())
            pactl({"unload-module", module});
    }

    QString microphone() const { return "Test microphone#msp#" + sink + ".monitor"; }

    QTemporaryDir dir;
    QString sink;
    QString module;
    QProcess player;
};

} // namespace

TEST_F(TonePlayingSink, ToneReachesTheRing)
{
    LogCapture log;
    AVSource mic("AUDIO", microphone());
    EXPECT_EQ(mic.getTitle(), "Test microphone");
    EXPECT_TRUE(mic.getHasAudio());
    EXPECT_EQ(log.linesStartingWith("has audio").size(), 1);
    EXPECT_TRUE(log.linesStartingWith("has video").isEmpty());

    // Half a second of sound, then what the mix would pull.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mic.availableAudioFrames() >= 25 * AVSource::kChunkFrames; }, 20000));
    std::vector<int16_t> heard;
    unsigned int* chunk = nullptr;
    while (mic.readAudioChunk(&chunk)) {
        const int16_t* s = reinterpret_cast<const int16_t*>(chunk);
        // Each chunk entry packs a left and a right 16-bit sample, hence two values per frame.
        heard.insert(heard.end(), s, s + AVSource::kChunkFrames * 2);
        mic.releaseAudioChunk();
    }
    // The tone may start anywhere in it: the best window tells.
    EXPECT_GT(ToneTools::bestToneAmplitude(heard, kToneHz), 2000);
    const int frames = int(heard.size() / 2);
    // Only the last 8820 frames, 0.2 s at 44100 Hz, are measured, as the start may still be
    // silent.
    EXPECT_NEAR(ToneTools::dominantFrequency(heard.data() + (frames - 8820) * 2, 8820), kToneHz, 10);

    // A microphone has no picture: nothing is latched, nothing drawn.
    int w = -1;
    int h = -1;
    EXPECT_TRUE(mic.draw(1, &w, &h));
    EXPECT_EQ(QSize(w, h), QSize(0, 0));
    mic.afterDraw();
    EXPECT_EQ(mic.cameraGrabber()->framesArrived(), 0u);
    mic.shutdown();
}
