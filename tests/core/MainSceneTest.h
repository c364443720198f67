#pragma once
#include "core/EngineFactory.h"
#include "core/IManager.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "core/VideoSource.h"
#include "platform/PixelBuffer.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/TestEnv.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// A source fed with one still BGRA picture, top row first.
class StillSource : public VideoSource
{
public:
    explicit StillSource(const QImage& picture)
    {
        QImage p = picture.convertToFormat(QImage::Format_ARGB32);
        pushVideoData(30, true, reinterpret_cast<char*>(p.bits()), p.width(), p.height(),
                      int(p.sizeInBytes()));
    }
    void freeSource() override {}
};

// The real compositor made by a started engine at a small work size, with a
// mixing context on the test thread and a solid background picture; frames
// are composed by calling makeMix directly.
class MainSceneTest : public ::testing::Test
{
protected:
    static constexpr int W = 192;
    static constexpr int H = 108;

    struct Frame
    {
        PixelBuffer* air = nullptr;
        PixelBuffer* rec = nullptr;
        PixelBuffer* ndi = nullptr;
        PixelBuffer* call = nullptr;
    };
    struct Outputs
    {
        bool air = false;
        QSize airSize{W, H};
        bool rec = false;
        QSize recSize{W, H};
        bool ndi = true;
        bool call = false;
    };

    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): OpenGL needs one; scripts/test.sh starts Xvfb";
        ASSERT_TRUE(dir.isValid());
        EngineFactory::reset();
        EngineFactory::makeMainScene = [](QSize size) -> IMainScene* { return new MainScene(size); };
        manager.reset(new Manager);
        global_manager = manager.get();
        manager->start(W, H);
        scene = manager->getMainScene();
        ASSERT_NE(scene, nullptr);

        // Setting a transition needs a context of the share group current.
        shared.reset(new GLTestContext);
        ASSERT_TRUE(shared->isValid()) << shared->reason().toStdString();
        mixContext.reset(new QOpenGLContext);
        mixContext->setShareContext(QOpenGLContext::globalShareContext());
        ASSERT_TRUE(mixContext->create());
        scene->setMixContext(mixContext.get());
        scene->setBackground(solidPicture("background.png", QSize(W, H), background));
        ASSERT_TRUE(scene->waitForLayerPictures(30000));
    }

    void TearDown() override
    {
        // The scenes are their maker's (the scene panel's in the program).
        if (scene)
            for (Scene* s : scene->scenes()) {
                scene->removeScene(s);
                freeScene(s);
            }
        // The engine frees its compositor, which frees its GL objects with
        // the mixing context (current on this thread) still there.
        global_manager = nullptr;
        manager.reset();
        scene = nullptr;
        mixContext.reset();
        shared.reset();
        EngineFactory::reset();
    }

    // Frees a scene taken out of the compositor, with the mixing context
    // current for its framebuffers.
    void freeScene(Scene* s)
    {
        QOffscreenSurface surface;
        surface.setFormat(mixContext->format());
        surface.create();
        const bool current = mixContext->makeCurrent(&surface);
        delete s;
        if (current)
            mixContext->doneCurrent();
    }

    // A picture file of one colour in the test's folder.
    QString solidPicture(const QString& name, QSize size, QColor colour)
    {
        QImage p(size, QImage::Format_ARGB32);
        p.fill(colour);
        return savePicture(name, p);
    }
    QString savePicture(const QString& name, const QImage& picture)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(picture.save(path));
        return path;
    }

    // A picture whose top half is green and bottom half blue.
    static QImage greenOverBlue()
    {
        QImage feed(64, 36, QImage::Format_ARGB32);
        feed.fill(QColor(0, 200, 0));
        QPainter(&feed).fillRect(0, 18, 64, 18, QColor(0, 0, 200));
        return feed;
    }

    // Scene "one", on air: one slot over the left half showing `source`,
    // no border; the schema picture is not drawn.
    Scene* leftHalfScene(VideoSource* source)
    {
        QDir(dir.path()).mkpath("one");
        solidPicture("one/scene.png", QSize(W, H), QColor(0, 0, 0, 0));
        QImage slotFile(W, H, QImage::Format_ARGB32);
        slotFile.fill(Qt::white);
        QPainter(&slotFile).fillRect(0, 0, W / 2, H, Qt::black);
        savePicture("one/slot_1.png", slotFile);
        Scene* s = scene->addScene(dir.filePath("one/scene.png"));
        if (!s || s->sceneSlots.size() != 1)
            return nullptr;
        s->showBorder = false;
        s->sceneSlots[0]->setSource(source);
        scene->setActiveScene(s);
        return s;
    }

    // A scene without slots whose schema picture is one opaque colour.
    Scene* colourScene(const QString& name, QColor colour)
    {
        QDir(dir.path()).mkpath(name);
        return scene->addScene(solidPicture(name + "/scene.png", QSize(W, H), colour));
    }

    Frame mix() { return mix(Outputs()); }
    Frame mix(const Outputs& o)
    {
        Frame f;
        scene->makeMix(tick, o.air, &f.air, o.airSize.width(), o.airSize.height(), o.rec, &f.rec,
                       o.recSize.width(), o.recSize.height(), o.ndi, &f.ndi, o.call, &f.call, 960, 540);
        tick += 40;
        return f;
    }

    // The output picture as an image (BGRA top row first is ARGB32).
    static QImage picture(PixelBuffer* b)
    {
        if (!b)
            return QImage();
        return QImage(b->baseAddress(), b->width(), b->height(), b->bytesPerRow(), QImage::Format_ARGB32)
            .copy();
    }

    static ::testing::AssertionResult near(QColor got, QColor want, int tolerance)
    {
        const int d = std::max({std::abs(got.red() - want.red()), std::abs(got.green() - want.green()),
                                std::abs(got.blue() - want.blue())});
        if (d <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "got " << got.name().toStdString() << " want "
                                             << want.name().toStdString();
    }

    QTemporaryDir dir;
    QColor background{40, 80, 120};
    std::unique_ptr<Manager> manager;
    std::unique_ptr<GLTestContext> shared;
    std::unique_ptr<QOpenGLContext> mixContext;
    MainScene* scene = nullptr;
    unsigned long long tick = 0;
};
