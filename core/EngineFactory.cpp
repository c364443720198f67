/*
 * Holds the program-wide hooks and source makers through which the engine gets its parts.
 * Subsystems fill them, and the engine looks them up and calls them. An empty std::function throws
 * when called, so a caller must test an entry first. These are plain statics without a lock, so
 * filling or resetting them must not overlap with use on another thread.
 */
#include "core/EngineFactory.h"
#include "core/AudioMixInput.h"

#include <QObject>

std::function<IRecordManager*()> EngineFactory::makeRecorder;
std::function<ILiveSession*()> EngineFactory::makeLiveSession;
std::function<INDISender*()> EngineFactory::makeNDISender;
std::function<IMainScene*(QSize)> EngineFactory::makeMainScene;
std::function<ICallAudioMixer*()> EngineFactory::makeCallAudioMixer;
std::function<void(PixelBuffer*, int, int)> EngineFactory::sendCallVideo;
std::function<MOSource*(QString, QString, QString)> EngineFactory::addMediaOverlay;
std::function<void(QString)> EngineFactory::delMediaOverlay;
std::function<void(const MadeSource&)> EngineFactory::attachCaptureArea;
std::function<void()> EngineFactory::releaseCaptureArea;
std::function<void()> EngineFactory::afterMix;
std::function<QString(const QString&)> EngineFactory::deviceModel;

QHash<QString, EngineFactory::SourceMaker>& EngineFactory::makers()
{
    // Built on the first call, so a maker can be registered even during static initialisation.
    static QHash<QString, SourceMaker> table;
    return table;
}

void EngineFactory::setSourceMaker(const QString& kind, SourceMaker maker)
{
    makers().insert(kind, std::move(maker));
}

EngineFactory::SourceMaker EngineFactory::sourceMaker(const QString& kind)
{
    // An unknown kind gives an empty function, not an error.
    return makers().value(kind);
}

void EngineFactory::reset()
{
    makers().clear();
    makeRecorder = nullptr;
    makeLiveSession = nullptr;
    makeNDISender = nullptr;
    makeMainScene = nullptr;
    makeCallAudioMixer = nullptr;
    sendCallVideo = nullptr;
    addMediaOverlay = nullptr;
    delMediaOverlay = nullptr;
    attachCaptureArea = nullptr;
    afterMix = nullptr;
    releaseCaptureArea = nullptr;
    deviceModel = nullptr;
}

// The cast goes sideways from QObject to an unrelated base, which needs dynamic_cast; it gives
// null when the object lacks that side.
AudioMixInput* MadeSource::mixInput() const
{
    // The registry keeps sources as QObjects; every source with sound
    // implements the mix side.
    return av ? dynamic_cast<AudioMixInput*>(object) : nullptr;
}
