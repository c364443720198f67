#pragma once
#include "core/EngineFactory.h"
#include "core/IManager.h"
#include "core/Manager.h"
#include "core/VideoSource.h"

#include <QObject>
#include <QRect>
#include <QString>

// A picture source for scene tests: shows the frames the test pushes and
// records what a slot asks of it (the picture file, play and pause). Like the
// screen source it announces capture-area moves and keeps the last area.
class SceneTestSource : public QObject, public VideoSource
{
    Q_OBJECT
    Q_PROPERTY(QRect captureArea MEMBER captureAreaValue)
    Q_PROPERTY(QRect screenRect MEMBER screenRectValue)
public:
    void freeSource() override {}
    void play() override { plays++; }
    void pause() override { pauses++; }

    // Stands in for the screen source's area setter.
    void setArea(QRect area, QRect screen)
    {
        captureAreaValue = area;
        screenRectValue = screen;
        emit newCaptureArea(area, screen);
    }

    QString file;
    int plays = 0;
    int pauses = 0;
    QRect captureAreaValue;
    QRect screenRectValue;

public slots:
    void setFile(QString path) { file = path; }

signals:
    void newCaptureArea(QRect r, QRect rs);
};

// An engine published as global_manager whose registry makes
// SceneTestSources of every kind.
class SceneTestEngine
{
public:
    SceneTestEngine()
    {
        EngineFactory::reset();
        for (const char* kind : {"AVSource", "BMDSource", "NDISource", "ImageSource", "ScreenSource",
                                 "WindowSource", "CallSource"}) {
            EngineFactory::setSourceMaker(kind, [](const QString&, const QString&, const QVariant&) {
                auto* s = new SceneTestSource;
                MadeSource m;
                m.object = s;
                m.video = s;
                return m;
            });
        }
        global_manager = &manager;
    }
    ~SceneTestEngine()
    {
        global_manager = nullptr;
        EngineFactory::reset();
    }

    SceneTestSource* source(const QString& name)
    {
        return qobject_cast<SceneTestSource*>(manager.findSource(name));
    }

    Manager manager;
};
