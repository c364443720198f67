// Going live with the whole engine: the program's parts as the main window
// installs them, the real clocks and compositor at 1920x1080, a test-pattern
// camera in a full-frame scene and a tone microphone in the mix, both through
// the real capture grabber, published to nginx on loopback; ffprobe and
// ffmpeg read back what nginx recorded.
#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "sources/AVGrabber.h"
#include "sources/AVSource.h"
#include "tests/support/EventWait.h"
#include "tests/support/FFprobe.h"
#include "tests/support/FrameCounterMedia.h"
#include "tests/support/LiveOutcome.h"
#include "tests/support/LiveRecordingChecks.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/PatternCaptureInputs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToneTools.h"

#include <QColor>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QOpenGLContext>
#include <QRectF>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

const QString Key = QStringLiteral("zv-EndToEnd-Key-8812");
constexpr int Width = 640;
constexpr int Height = 360;
constexpr int ToneHz = 440;

using EventWait::spinUntil;

// Share of the pixels in `area` (fractions of the picture) that pass `test`.
double share(const QImage& image, const QRectF& area, const std::function<bool(QColor)>& test)
{
    int hits = 0, n = 0;
    for (int y = int(area.top() * image.height()); y < int(area.bottom() * image.height()); ++y)
        for (int x = int(area.left() * image.width()); x < int(area.right() * image.width()); ++x, ++n)
            hits += test(image.pixelColor(x, y)) ? 1 : 0;
    return n ? double(hits) / n : 0;
}

bool near(const QColor& c, const QColor& want)
{
    const int tolerance = 60;
    return std::abs(c.red() - want.red()) <= tolerance && std::abs(c.green() - want.green()) <= tolerance
           && std::abs(c.blue() - want.blue()) <= tolerance;
}

// Pixels that differ clearly between two pictures of one size.
int changedPixels(const QImage& a, const QImage& b)
{
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            changed += near(p, q) ? 0 : 1;
        }
    return changed;
}

// The sound of the recording in the program's format.
std::vector<int16_t> recordedSound(const QString& recording, const QTemporaryDir& dir)
{
    const QString path = dir.filePath("sound.raw");
    QString error;
    if (!FrameCounterMedia::makeFile(path, {"-i", recording, "-vn", "-f", "s16le", "-ac", "2", "-ar", "44100"},
                                     &error))
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pcm = f.readAll();
    std::vector<int16_t> out(size_t(pcm.size()) / 2);
    memcpy(out.data(), pcm.constData(), out.size() * 2);
    return out;
}

// The engine, counting the audio ticks its clock really runs: a busy machine
// drops ticks (never caught up), and the stream's sound is short by as much.
class CountingEngine : public Manager
{
public:
    void master_audio_tick(char* buffer, unsigned long long time, unsigned long long extra, int bytes) override
    {
        ++audioTicks;
        Manager::master_audio_tick(buffer, time, extra, bytes);
    }
    std::atomic<long long> audioTicks{0};
};

class GoLiveEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): the compositor needs OpenGL; scripts/test.sh starts Xvfb";
        installEngineParts();
        PatternCaptureInputs::install();
    }
    void TearDown() override
    {
        PatternCaptureInputs::remove();
        EngineFactory::reset();
        global_manager = nullptr;
        for (const QString& line : logs.lines())
            EXPECT_FALSE(line.contains(Key)) << line.toStdString();
    }

    LogCapture logs;
};

} // namespace

TEST_F(GoLiveEndToEnd, ThePatternCameraAndTheToneGoOutTogether)
{
    NginxRtmpServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();

    CountingEngine m;
    global_manager = &m;
    m.start(1920, 1080);
    MainScene* mix = m.getMainScene();
    ASSERT_NE(mix, nullptr);
    std::atomic<int> composed{0};
    QObject::connect(mix, &MainScene::afterDraw, mix, [&](quint32) { composed++; }, Qt::DirectConnection);

    mix->setBackground(QString()); // the built-in picture; makes the surface
    Scene* scene = mix->addScene(QCoreApplication::applicationDirPath() + "/../Resources/SCENES/A_scene.png");
    ASSERT_EQ(scene->sceneSlots.size(), 1);
    SceneSlot* slot = scene->sceneSlots[0];
    slot->insertSource("CAM", PatternCaptureInputs::cameraName(1, Width, Height), QVariant());
    auto* camera = qobject_cast<AVSource*>(m.findSource(PatternCaptureInputs::cameraName(1, Width, Height)));
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->cameraGrabber() && camera->cameraGrabber()->getHasVideo());
    auto* microphone = qobject_cast<AVSource*>(m.addSource("AUDIO", PatternCaptureInputs::microphoneName(ToneHz), QVariant()));
    ASSERT_NE(microphone, nullptr);
    ASSERT_TRUE(microphone->getHasAudio());
    ASSERT_EQ(m.audioSourceList().size(), 1);
    mix->setActiveScene(scene);

    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    ASSERT_NE(shared, nullptr);
    m.setCommonOpenGLContext(shared);

    // On air only once the camera is drawn and the tone is metered in the mix,
    // so both are there from the stream's first moment.
    ASSERT_TRUE(spinUntil([&] { return composed >= 25 && camera->cameraGrabber()->framesArrived() >= 25; }, 60000))
        << "composed " << composed << " frames";
    ASSERT_TRUE(spinUntil([&] { return microphone->getLevel() > -90; }, 30000)) << "no tone in the mix";

    ASSERT_TRUE(m.startRTMPAir(false, "127.0.0.1", server.rtmpPort(), "live", Key, Width, Height, 800, 128));
    ASSERT_EQ(LiveOutcome::wait([&] { return m.getRTMPState(); }, 60000), "OK");
    QElapsedTimer onAir;
    onAir.start();
    const long long ticksAtStart = m.audioTicks;
    // A little over ten seconds of pictures handed to the encoder.
    unsigned long long bytes = 0, frames = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            m.getAirStat(&bytes, &frames);
            return frames >= 280;
        },
        120000))
        << "frames " << frames;
    m.stopAir();
    const long long droppedAudioTicks = std::max(0ll, onAir.elapsed() / 20 - (m.audioTicks - ticksAtStart));
    EXPECT_EQ(m.getRTMPState(), "");

    slot->deleteSource();
    m.delSource(PatternCaptureInputs::microphoneName(ToneHz));
    m.stop();

    const QString recording = server.waitForRecording(Key);
    ASSERT_FALSE(recording.isEmpty()) << "no recording";
    QString error;
    const QJsonObject probe = FFprobe::probeFile(recording, {"-show_packets"}, &error);
    ASSERT_FALSE(probe.isEmpty()) << error.toStdString();

    LiveRecordingChecks::expectStreams(probe, Width, Height);
    const QList<QJsonObject> v = FFprobe::packets(probe, "video");
    const QList<QJsonObject> a = FFprobe::packets(probe, "audio");
    ASSERT_GE(v.size(), 250);
    ASSERT_GE(a.size(), 430);
    EXPECT_TRUE(v.first().value("flags").toString().startsWith("K")) << "the stream does not open on a key frame";
    // Ten seconds and more at 25 pictures a second (the clock drops a tick
    // now and then on a busy machine).
    EXPECT_GE(FFprobe::ms(v.last(), "pts_time") - FFprobe::ms(v.first(), "pts_time"), 10000);
    LiveRecordingChecks::expectPictureRate(v, 20.0);
    // The first live frame makes the live picture's objects and may cost the
    // clock a tick. The stop sends everything encoded, so the sound ends short
    // of the pictures by the audio ticks the clock dropped.
    printf("[ figure ] audio ticks dropped by the engine's clock while live: %lld\n", droppedAudioTicks);
    LiveRecordingChecks::expectTogether(v, a, 200, 160 + 20 * droppedAudioTicks);

    // The picture is the camera's test pattern, upright: six colour bars
    // left to right (checked at three heights, as a band sweeps over them),
    // the time-code box dark in the top left corner.
    QTemporaryDir dir;
    const QString still = dir.filePath("still.png");
    ASSERT_TRUE(FrameCounterMedia::makeFile(still, {"-ss", "5", "-i", recording, "-frames:v", "1"}, &error))
        << error.toStdString();
    const QImage picture(still);
    ASSERT_EQ(picture.size(), QSize(Width, Height));
    const QColor bars[6] = {Qt::red, Qt::green, Qt::yellow, Qt::blue, Qt::magenta, Qt::cyan};
    for (int i = 0; i < 6; ++i) {
        double best = 0;
        for (double y : {0.30, 0.55, 0.92})
            best = std::max(best, share(picture, QRectF((i + 0.3) / 6, y, 0.4 / 6, 0.05),
                                        [&](QColor c) { return near(c, bars[i]); }));
        EXPECT_GE(best, 0.6) << "bar " << i << " is not " << bars[i].name().toStdString();
    }
    EXPECT_GE(share(picture, QRectF(0.01, 0.01, 0.13, 0.08), [](QColor c) { return c.lightness() < 80; }), 0.6)
        << "no dark time-code box in the top left corner (upside down?)";

    // The camera's picture moves on all along: the time code differs between
    // pictures 200 ms apart.
    ASSERT_TRUE(FrameCounterMedia::makeFile(dir.filePath("code%03d.png"),
                                            {"-i", recording, "-vf", "fps=5,crop=iw*0.16:ih*0.1:0:0", "-frames:v", "50"},
                                            &error))
        << error.toStdString();
    int pairs = 0, moving = 0;
    for (int k = 2; k <= 50; ++k) {
        const QImage before(dir.filePath(QString::asprintf("code%03d.png", k - 1)));
        const QImage after(dir.filePath(QString::asprintf("code%03d.png", k)));
        if (before.isNull() || after.isNull() || before.size() != after.size())
            break;
        ++pairs;
        moving += changedPixels(before, after) >= 20 ? 1 : 0;
    }
    EXPECT_GE(pairs, 45);
    EXPECT_GE(moving, pairs * 9 / 10) << "the picture stands still";
    if (HasFailure()) {
        // Beside the test log.
        picture.save("GoLiveEndToEnd-picture.png");
        QFile::remove("GoLiveEndToEnd-recording.flv");
        QFile::copy(recording, "GoLiveEndToEnd-recording.flv");
    }

    // The tone is in the sound all along.
    const std::vector<int16_t> sound = recordedSound(recording, dir);
    const int soundFrames = int(sound.size() / 2);
    ASSERT_GE(soundFrames, 10 * ToneTools::kRate);
    for (double at : {0.5, 5.0, double(soundFrames) / ToneTools::kRate - 0.5}) {
        const int first = int(at * ToneTools::kRate) - 2205;
        EXPECT_NEAR(ToneTools::dominantFrequency(sound.data() + first * 2, 4410, 200, 3000), ToneHz, 10)
            << "at " << at << " s";
        EXPECT_GT(ToneTools::toneAmplitude(sound.data() + first * 2, 4410, ToneHz), 1000) << "at " << at << " s";
    }
}
