#pragma once
#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/IManager.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "tests/support/ComposingEngine.h"
#include "tests/support/EventWait.h"

#include <QImage>
#include <QOpenGLContext>
#include <QPainter>
#include <QTemporaryDir>
#include <mutex>
#include <vector>

// The programme's picture and its mixed sound (44100 Hz stereo 16-bit), as
// the network output is handed them.
class ProgrammeSoundTap : public ProgrammeTap
{
public:
    void sendAudioBuffer(char* pcm, int bytes, unsigned long long, unsigned long long) override
    {
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
        std::lock_guard<std::mutex> lock(soundLock);
        sound.insert(sound.end(), s, s + bytes / 2);
        if (sound.size() > kKeptSamples)
            sound.erase(sound.begin(), sound.begin() + long(sound.size() - kKeptSamples));
    }
    // The sound mixed since the last call.
    std::vector<int16_t> takeSound()
    {
        std::lock_guard<std::mutex> lock(soundLock);
        std::vector<int16_t> out;
        out.swap(sound);
        return out;
    }
    size_t soundFrames()
    {
        std::lock_guard<std::mutex> lock(soundLock);
        return sound.size() / 2;
    }

    static constexpr size_t kKeptSamples = 44100 * 2 * 20;

private:
    std::mutex soundLock;
    std::vector<int16_t> sound;
};

// The engine with the program's own source makers and the real compositor:
// a device string put into a slot makes the source the program would make.
// Needs an X display.
class RealSourcesEngine
{
public:
    explicit RealSourcesEngine(QSize workSize = QSize(192, 108)) : work(workSize)
    {
        installEngineParts();
        tap = new ProgrammeSoundTap; // handed to the engine, which may keep or free it
        EngineFactory::makeNDISender = [this]() -> INDISender* { return tap; };
        global_manager = &manager;
        manager.start(workSize.width(), workSize.height());
        scene = manager.getMainScene();
        if (scene) {
            scene->setBackground(QString());
            scene->waitForLayerPictures(30000); // decoded away from this thread
        }
    }
    ~RealSourcesEngine()
    {
        manager.stop();
        global_manager = nullptr;
        // Ours, as the scene panel's are the program's; their sources stay
        // with the registry, which frees them with the engine.
        for (Scene* s : scenes) {
            scene->removeScene(s);
            delete s;
        }
        EngineFactory::reset();
    }

    bool startComposing()
    {
        QOpenGLContext* shared = QOpenGLContext::globalShareContext();
        if (!scene || !shared)
            return false;
        manager.setCommonOpenGLContext(shared);
        manager.turnNDIOutput();
        return true;
    }

    // An active scene of one slot that fills the picture.
    SceneSlot* oneSlotOnAir()
    {
        QImage frame(work, QImage::Format_ARGB32);
        frame.fill(Qt::transparent);
        frame.save(dir.filePath("scene.png"));
        QImage slot(work, QImage::Format_ARGB32);
        slot.fill(Qt::black);
        slot.save(dir.filePath("slot_1.png"));
        Scene* s = scene->addScene(dir.filePath("scene.png"));
        if (s)
            scenes.append(s);
        if (!s || s->sceneSlots.size() != 1)
            return nullptr;
        s->showBorder = false;
        scene->setActiveScene(s);
        return s->sceneSlots[0];
    }

    // Waits for `count` more composed pictures; the last one.
    QImage nextPictures(int count, int ms = 30000)
    {
        const int target = tap->frames() + count;
        if (!EventWait::spinUntil([&] { return tap->frames() >= target; }, ms))
            return QImage();
        return tap->last();
    }

    QSize work;
    QTemporaryDir dir;
    Manager manager;
    ProgrammeSoundTap* tap = nullptr;
    MainScene* scene = nullptr;
    QList<Scene*> scenes;
};
