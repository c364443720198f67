// Lip-sync through the whole engine on a loaded machine: a movie with a
// flash and a beep at every whole second plays in a slot, live to nginx and
// recorded, while busy threads load every core. What nginx received and
// what the movie file holds must keep each beep with its flash at the start,
// the middle and the end, and the offset must not move over the stream.
// Only offsets are checked, never timing.
#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "sources/AVSource.h"
#include "tests/support/CpuHog.h"
#include "tests/support/EventWait.h"
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/SyncMovie.h"
#include "tests/support/TestEnv.h"

#include <QImage>
#include <QThread>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <memory>
#include <gtest/gtest.h>

namespace {

const QString Key = QStringLiteral("zv-lipsync-7731");
constexpr int kStreamSeconds = 45;
constexpr int kSlowMixSeconds = 30;
// 40 ms, and one picture more: a movie's picture reaches the programme on
// the tick after it is due or on the one after that (a 25 fps movie on the
// 25 fps compositor, at any phase), so against its picture a beep sits
// between about -40 and +20 ms, moving by a picture when the phase does.
constexpr double kToleranceMs = 40 + 40;
// How far the offset may move over the stream: that one picture, and a few
// ms of reading. Every lost audio tick that was not made up moved it 20 ms
// (about 100 ms in these 45 s on this machine).
constexpr double kMoveMs = 40 + 10;

struct Offsets
{
    double start = 0, middle = 0, end = 0;
    double soundDrift = 0; // the beeps at the end against the grid of the first
    int pairs = 0;
};

// The offsets of a file at three places, from the median of five marks each.
bool offsetsOf(const QString& path, Offsets* out, QString* error)
{
    const SyncMovie::Marks marks = SyncMovie::read(path, error);
    const QList<SyncMovie::Pair> pairs = SyncMovie::pairs(marks);
    out->pairs = pairs.size();
    if (pairs.size() < 15) {
        *error += QString(" %1 flashes, %2 beeps, %3 pairs").arg(marks.flashesMs.size()).arg(marks.beepsMs.size())
                      .arg(pairs.size());
        return false;
    }
    const double first = pairs.first().flashMs, last = pairs.last().flashMs;
    return SyncMovie::gridDrift(marks.beepsMs, marks.beepsMs.last(), 5, &out->soundDrift) &&
           SyncMovie::offsetAround(pairs, first + 2000, 5, &out->start) &&
           SyncMovie::offsetAround(pairs, (first + last) / 2, 5, &out->middle) &&
           SyncMovie::offsetAround(pairs, last - 2000, 5, &out->end);
}

// The program's engine with its own parts, a one-slot scene on air.
struct Engine
{
    Engine()
    {
        installEngineParts();
        manager.reset(new Manager);
        global_manager = manager.get();
        manager->start(640, 360);
    }
    ~Engine()
    {
        manager->stop();
        manager.reset();
        global_manager = nullptr;
        EngineFactory::reset();
    }
    SceneSlot* oneSlotOnAir(const QString& dir)
    {
        MainScene* scene = manager->getMainScene();
        if (!scene)
            return nullptr;
        scene->setBackground(QString());
        QImage frame(640, 360, QImage::Format_ARGB32);
        frame.fill(Qt::transparent);
        frame.save(dir + "/scene.png");
        QImage slot(640, 360, QImage::Format_ARGB32);
        slot.fill(Qt::black);
        slot.save(dir + "/slot_1.png");
        Scene* s = scene->addScene(dir + "/scene.png");
        if (!s || s->sceneSlots.size() != 1)
            return nullptr;
        s->showBorder = false;
        scene->setActiveScene(s);
        return s->sceneSlots[0];
    }
    std::unique_ptr<Manager> manager;
};

}

namespace {

enum class Load { CpuHog, SlowMixes };

// Plays the sync movie live and recorded for `seconds` under `load`, then
// checks what nginx received and what was recorded.
void soundStaysWithThePictures(Load load, int seconds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString movie = dir.filePath("sync.mp4");
    QString error;
    ASSERT_TRUE(SyncMovie::make(movie, 640, 360, seconds + 30, &error)) << error.toStdString();

    NginxRtmpServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    Engine engine;
    SceneSlot* slot = engine.oneSlotOnAir(dir.path());
    ASSERT_NE(slot, nullptr);
    slot->insertSource("VIDEO", movie, QVariant());
    auto* player = qobject_cast<AVSource*>(engine.manager->findSource(movie));
    ASSERT_NE(player, nullptr);
    ASSERT_NE(QOpenGLContext::globalShareContext(), nullptr);
    engine.manager->setCommonOpenGLContext(QOpenGLContext::globalShareContext());
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine.manager->engineFigures().video.ticks > 25; }, 60000));
    // Played once the clocks run, as an operator would: a player started
    // before has its clock going while nothing takes its sound.
    player->play();

    const QString recording = dir.filePath("programme.mov");
    unsigned long long videoSkipped = 0, videoFired = 0;
    {
        // The load comes first, so that the stream starts on a busy machine too.
        std::unique_ptr<CpuHog> hog;
        if (load == Load::CpuHog)
            hog.reset(new CpuHog);
        // Two mixes of every three outlast their tick: the video clock
        // skips about one tick in five, at any load.
        if (load == Load::SlowMixes)
            EngineFactory::afterMix = [mixes = std::make_shared<std::atomic<int>>(0)] {
                if (++*mixes % 3 != 0)
                    QThread::msleep(70);
            };
        ASSERT_TRUE(engine.manager->startRTMPAir(false, "127.0.0.1", server.rtmpPort(), "live", Key, 640, 360, 1000,
                                                128));
        engine.manager->startRec("file://" + recording, 640, 360, 1500, 128);
        ASSERT_TRUE(engine.manager->isRecording()) << engine.manager->getLogs().join("\n").toStdString();
        const EngineFigures before = engine.manager->engineFigures();
        EventWait::spin(seconds * 1000);
        const EngineFigures after = engine.manager->engineFigures();
        if (hog)
            hog->stop();
        EngineFactory::afterMix = nullptr;
        videoSkipped = after.video.skipped - before.video.skipped;
        videoFired = after.video.ticks - before.video.ticks + videoSkipped;
        printf("[ figure ] %d busy threads; audio ticks skipped %llu, chunks made up %llu (%llu as silence); video "
               "ticks skipped %llu of %llu\n",
               hog ? hog->threadCount() : 0, (unsigned long long)(after.audio.skipped - before.audio.skipped),
               (unsigned long long)(after.audio.caughtUp - before.audio.caughtUp),
               (unsigned long long)(after.audio.silenced - before.audio.silenced), videoSkipped, videoFired);
    }
    engine.manager->stopRec();
    engine.manager->stopAir();
    if (load == Load::SlowMixes)
        ASSERT_GE(videoSkipped * 10, videoFired) << "the slow mixes skipped too few video ticks to show anything";
    const QString received = server.waitForRecording(Key, 30000);
    ASSERT_FALSE(received.isEmpty()) << "nginx recorded nothing";

    const std::pair<const char*, QString> files[] = {{"received by nginx", received}, {"recorded", recording}};
    for (const auto& [what, path] : files) {
        SCOPED_TRACE(what);
        Offsets o;
        QString why;
        ASSERT_TRUE(offsetsOf(path, &o, &why)) << why.toStdString();
        printf("[ figure ] %s: sound against picture %+.0f ms at the start, %+.0f ms in the middle, %+.0f ms at the "
               "end (%d flashes with their beeps); the beeps moved %+.1f ms\n",
               what, o.start, o.middle, o.end, o.pairs, o.soundDrift);
        EXPECT_LE(std::fabs(o.start), kToleranceMs);
        EXPECT_LE(std::fabs(o.middle), kToleranceMs);
        EXPECT_LE(std::fabs(o.end), kToleranceMs);
        EXPECT_LE(std::fabs(o.end - o.start), kMoveMs);
        EXPECT_LE(std::fabs(o.middle - o.start), kMoveMs);
    }
}

}

TEST(LipSync, SoundStaysWithThePicturesOnALoadedMachine)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display (DISPLAY unset): the compositor needs OpenGL; scripts/test.sh starts Xvfb";
    soundStaysWithThePictures(Load::CpuHog, kStreamSeconds);
}

// Mixes that outlast their tick make the video clock skip ticks: the
// pictures that are made must still go with their sound.
TEST(LipSync, SkippedVideoTicksLeaveTheSoundWithThePictures)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display (DISPLAY unset): the compositor needs OpenGL; scripts/test.sh starts Xvfb";
    soundStaysWithThePictures(Load::SlowMixes, kSlowMixSeconds);
}
