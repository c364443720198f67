#pragma once
#include "app/ShellParts.h"
#include "core/EngineFactory.h"
#include "core/IMainScene.h"

#include <QMutex>
#include <QSize>
#include <QStringList>
#include <QThread>

// What the main window's start did, in order, as the fakes saw it.
struct StartLog
{
    void add(const QString& event)
    {
        QMutexLocker l(&lock);
        events.append(event);
    }
    QStringList all()
    {
        QMutexLocker l(&lock);
        return events;
    }
    QMutex lock;
    QStringList events;
};

// A compositor that only records what the engine and the window ask of it.
class RecordingCompositor : public IMainScene
{
public:
    explicit RecordingCompositor(StartLog* log) : log(log) {}
    MainScene* mainScene() override { return nullptr; }
    void makeMix(unsigned long long, bool, PixelBuffer**, int, int, bool, PixelBuffer**, int, int, bool,
                 PixelBuffer**, bool, PixelBuffer**, int, int) override
    {
    }
    void setBackground(QString path) override { log->add("background " + path); }
    void refreshLogo(QString file, QString position, int percent) override
    {
        log->add(QString("logo %1 %2 %3").arg(file, position).arg(percent));
    }
    void setIgnoreOptimization(bool on) override { log->add(QString("ignore optimization %1").arg(on)); }
    void setMixContext(QOpenGLContext*) override { log->add("mix context"); }

private:
    StartLog* log;
};

// Shell parts and engine parts that write into `log`: the device list (with
// the thread it ran on), the compositor's making (with the work size).
inline ShellParts recordingParts(StartLog* log, bool audioOutput = true)
{
    EngineFactory::reset();
    EngineFactory::makeMainScene = [log](QSize size) -> IMainScene* {
        log->add(QString("compositor %1x%2").arg(size.width()).arg(size.height()));
        return new RecordingCompositor(log);
    };
    ShellParts parts;
    QThread* gui = QThread::currentThread();
    parts.listVideoDevices = [log, gui] {
        log->add(QThread::currentThread() == gui ? "devices on the GUI thread" : "devices");
        return QStringList();
    };
    parts.hasAudioOutput = [audioOutput] { return audioOutput; };
    return parts;
}
