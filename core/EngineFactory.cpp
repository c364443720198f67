#include "core/EngineFactory.h"

std::function<IRecordManager*()> EngineFactory::makeRecorder;
std::function<ILiveSession*()> EngineFactory::makeLiveSession;
std::function<INDISender*()> EngineFactory::makeNDISender;
std::function<IMainScene*(QSize)> EngineFactory::makeMainScene;
std::function<void(PixelBuffer*, int, int)> EngineFactory::sendCallVideo;
std::function<MOSource*(QString, QString, QString)> EngineFactory::addMediaOverlay;
std::function<void(QString)> EngineFactory::delMediaOverlay;
std::function<void(const MadeSource&)> EngineFactory::attachCaptureArea;
std::function<void()> EngineFactory::releaseCaptureArea;
std::function<void()> EngineFactory::afterMix;
std::function<QString(const QString&)> EngineFactory::deviceModel;

QHash<QString, EngineFactory::SourceMaker>& EngineFactory::makers()
{
    static QHash<QString, SourceMaker> table;
    return table;
}

void EngineFactory::setSourceMaker(const QString& kind, SourceMaker maker)
{
    makers().insert(kind, std::move(maker));
}

EngineFactory::SourceMaker EngineFactory::sourceMaker(const QString& kind)
{
    return makers().value(kind);
}

void EngineFactory::reset()
{
    makers().clear();
    makeRecorder = nullptr;
    makeLiveSession = nullptr;
    makeNDISender = nullptr;
    makeMainScene = nullptr;
    sendCallVideo = nullptr;
    addMediaOverlay = nullptr;
    delMediaOverlay = nullptr;
    attachCaptureArea = nullptr;
    afterMix = nullptr;
    releaseCaptureArea = nullptr;
    deviceModel = nullptr;
}
