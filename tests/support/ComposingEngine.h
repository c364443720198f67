#pragma once
#include "core/EngineFactory.h"
#include "core/IManager.h"
#include "core/INDISender.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "platform/PixelBuffer.h"
#include "tests/support/SceneTestEngine.h"

#include <QImage>
#include <QList>
#include <QOpenGLContext>
#include <QString>
#include <functional>
#include <mutex>

// The network output as a window on the programme: keeps a copy of every
// composed picture it is sent (top row first, ARGB32), up to a bound.
class ProgrammeTap : public INDISender
{
public:
    bool init(int, int, int) override { return true; }
    void sendVideoFrame(PixelBuffer* b) override
    {
        if (!b)
            return;
        b->lock();
        const QImage picture =
            QImage(b->baseAddress(), b->width(), b->height(), b->bytesPerRow(), QImage::Format_ARGB32).copy();
        b->unlock();
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        if (pictures.size() < kKept)
            pictures.append(picture);
        latest = picture;
    }
    void sendAudioBuffer(char*, int, unsigned long long, unsigned long long) override {}

    int frames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    QImage last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return latest;
    }
    // The pictures kept since the last call.
    QList<QImage> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        QList<QImage> out;
        out.swap(pictures);
        return out;
    }

    static const int kKept = 2000;

private:
    std::mutex mutex; // seen by thread checkers, unlike Qt's
    QList<QImage> pictures;
    QImage latest;
    int count = 0;
};

// The engine with the real compositor, composing on its own video clock
// while the test acts as the GUI thread. The registry makes the sources that
// `make` returns (plain SceneTestSources unless a test says otherwise), and
// every composed picture goes to `tap`. Needs an X display.
class ComposingEngine
{
public:
    explicit ComposingEngine(QSize workSize = QSize(192, 108))
    {
        EngineFactory::reset();
        for (const char* kind : {"AVSource", "BMDSource", "NDISource", "ImageSource", "ScreenSource",
                                 "WindowSource", "CallSource"}) {
            EngineFactory::setSourceMaker(kind, [this](const QString& type, const QString& name, const QVariant&) {
                SceneTestSource* s = make ? make(type, name) : new SceneTestSource;
                MadeSource m;
                m.object = s;
                m.video = s;
                return m;
            });
        }
        EngineFactory::makeMainScene = [](QSize size) -> IMainScene* { return new MainScene(size); };
        // Handed to the engine, which may keep or free it.
        tap = new ProgrammeTap;
        EngineFactory::makeNDISender = [this]() -> INDISender* {
            tapTaken = true;
            return tap;
        };
        global_manager = &manager;
        manager.start(workSize.width(), workSize.height());
        scene = manager.getMainScene();
        if (scene) {
            scene->setBackground(QString()); // the built-in picture; makes the surface
            scene->waitForLayerPictures(30000); // decoded away from this thread
        }
    }
    ~ComposingEngine()
    {
        manager.stop();
        global_manager = nullptr;
        // The scenes are their maker's (the scene panel's in the program);
        // the clocks' end has freed their GL objects. Their sources stay with
        // the registry, which frees them with the engine.
        if (scene)
            for (Scene* s : scene->scenes()) {
                scene->removeScene(s);
                delete s;
            }
        EngineFactory::reset();
        if (!tapTaken)
            delete tap;
    }

    // Starts the clocks on the application's shared context and the
    // network output; false when there is no context.
    bool startComposing()
    {
        QOpenGLContext* shared = QOpenGLContext::globalShareContext();
        if (!scene || !shared)
            return false;
        manager.setCommonOpenGLContext(shared);
        manager.turnNDIOutput();
        return true;
    }

    SceneTestSource* source(const QString& name) { return qobject_cast<SceneTestSource*>(manager.findSource(name)); }

    std::function<SceneTestSource*(const QString& type, const QString& name)> make;
    Manager manager;
    ProgrammeTap* tap = nullptr;
    bool tapTaken = false; // the engine frees it once it has asked for it
    MainScene* scene = nullptr;
};
