// The clocks write nothing per tick: a steady programme leaves the log quiet.
#include "core/MainScene.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "tests/support/ComposingEngine.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <iostream>

// Counts log lines over a stretch of frames in which nothing changes, from both the debug output
// and the engine's own log.
TEST(TickLogging, ASteadyProgrammeWritesNoLinePerTick)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display (DISPLAY unset): OpenGL needs one; scripts/test.sh starts Xvfb";
    ComposingEngine engine(QSize(192, 108));
    Scene* scene =
        engine.scene->addScene(QCoreApplication::applicationDirPath() + "/../Resources/SCENES/A_scene.png");
    ASSERT_EQ(scene->sceneSlots.size(), 1);
    engine.scene->setActiveScene(scene);
    // Inserting the source is what creates it, so it can be looked up by name only after this.
    scene->sceneSlots[0]->insertSource("IMAGE", "still.png", QVariant());
    SceneTestSource* source = engine.source("still.png");
    ASSERT_NE(source, nullptr);
    QImage picture(64, 36, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    // Pushed once and never again, so the programme stays still: 64 x 36 x 4 = 9216 bytes.
    source->pushVideoData(30, true, reinterpret_cast<char*>(picture.bits()), 64, 36, int(picture.sizeInBytes()));
    ASSERT_TRUE(engine.startComposing());
    // Lets the first ten frames pass before capturing, so that lines written while starting up are
    // not counted.
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine.tap->frames() >= 10; }, 30000));

    // About two seconds of steady programme: 50 video and 100 audio ticks.
    LogCapture capture;
    // The engine's log already holds earlier lines, so only the growth from here on counts.
    const int engineLinesBefore = engine.manager.getLogs().size();
    const int framesBefore = engine.tap->frames();
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine.tap->frames() >= framesBefore + 50; }, 60000));
    const QStringList lines = capture.lines();
    const int engineLines = engine.manager.getLogs().size() - engineLinesBefore;
    std::cout << "lines over " << engine.tap->frames() - framesBefore << " frames: " << lines.size()
              << " debug, " << engineLines << " engine log\n";
    // One line per video tick would give about 50 over this stretch, so a limit of 10 catches it
    // and still tolerates a few stray lines.
    EXPECT_LT(lines.size(), 10) << lines.join('\n').toStdString();
    EXPECT_LT(engineLines, 10);
}
