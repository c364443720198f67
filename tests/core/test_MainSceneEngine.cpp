// The engine with the real compositor: the clocks start once, the mixing
// context goes to the video worker and the video tick composes frames.
#include "core/EngineFactory.h"
#include "core/Generator.h"
#include "core/IManager.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "core/Worker.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QOpenGLContext>
#include <QThread>
#include <gtest/gtest.h>

TEST(MainSceneEngine, ClocksStartOnceAndTheVideoTickComposesWhileTheGuiChangesScenes)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display (DISPLAY unset): OpenGL needs one; scripts/test.sh starts Xvfb";
    EngineFactory::reset();
    EngineFactory::makeMainScene = [](QSize size) -> IMainScene* { return new MainScene(size); };
    Manager m;
    global_manager = &m;
    m.start(192, 108);
    MainScene* scene = m.getMainScene();
    ASSERT_NE(scene, nullptr);

    QMutex lock;
    QList<quint32> frames;
    QThread* drawnOn = nullptr;
    QObject::connect(scene, &MainScene::afterDraw, scene, [&](quint32 f) {
        QMutexLocker l(&lock);
        frames << f;
        drawnOn = QThread::currentThread();
    }, Qt::DirectConnection);
    int announced = 0;
    QObject::connect(scene, &MainScene::newTextures, scene, [&](int a, int b) {
        if (a > 0 && a == b)
            announced++;
    }, Qt::DirectConnection);

    scene->setBackground(QString()); // the built-in picture; makes the surface
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    ASSERT_NE(shared, nullptr);
    m.setCommonOpenGLContext(shared);
    Generator* video = m.clock(1);
    ASSERT_NE(video, nullptr);
    m.setCommonOpenGLContext(shared);
    EXPECT_EQ(m.clock(1), video);

    // Waits for frames without asserting on how fast they come.
    auto waitForFrames = [&](int count) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            {
                QMutexLocker l(&lock);
                if (frames.size() >= count || t.elapsed() > 20000)
                    return;
            }
            QThread::msleep(20);
        }
    };
    waitForFrames(5);

    // The GUI adds, switches and removes scenes and sets layers while the
    // worker composes; the worker goes on composing.
    const QString schemas = QCoreApplication::applicationDirPath() + "/../Resources/SCENES/";
    QImage third(300, 60, QImage::Format_ARGB32);
    third.fill(Qt::white);
    QList<Scene*> made;
    for (int i = 0; i < 40; ++i) {
        Scene* s = scene->addScene(schemas + (i % 2 ? "B_side_by_side.png" : "D_three_columns.png"));
        made << s;
        s->transitionEnabled = i % 3 == 0;
        scene->setActiveScene(s);
        scene->setSubtitlesImage(i % 4 ? third : QImage(), 1, 0, 0);
        scene->setScrollingText(third, third, 1, 5 + i, 0, 0, 0);
        scene->setOverlayImage(i % 2 ? QImage() : third);
        if (made.size() > 3)
            scene->deleteScene(made.takeFirst());
        if (i % 7 == 0)
            scene->setActiveScene(nullptr);
        QThread::msleep(7);
    }
    int before = 0;
    {
        QMutexLocker l(&lock);
        before = frames.size();
    }
    waitForFrames(before + 5);
    m.stop();
    for (Scene* s : made)
        scene->deleteScene(s);
    QMutexLocker l(&lock);
    ASSERT_GE(frames.size(), before + 5);
    for (int i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], quint32(i)); // numbered from 0, one per mix
    EXPECT_EQ(drawnOn, static_cast<QThread*>(video->worker));
    EXPECT_EQ(announced, 1);
    global_manager = nullptr;
    EngineFactory::reset();
    // The compositor lives as long as the process, as the engine's does.
}
