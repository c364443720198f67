#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/MainScene.h"
#include "output/AIRManager.h"
#include "output/NDIOutput.h"
#include "output/RecordManager.h"
#include "sources/AVSource.h"
#include "sources/BMDSource.h"
#include "sources/CaptureDevices.h"
#include "sources/NDISource.h"

void installEngineParts()
{
    EngineFactory::reset();
    EngineFactory::makeMainScene = [](QSize size) -> IMainScene* { return new MainScene(size); };
    EngineFactory::makeNDISender = []() -> INDISender* { return new NDIOutput(); };
    EngineFactory::makeLiveSession = []() -> ILiveSession* { return new AIRManager(); };
    EngineFactory::makeRecorder = []() -> IRecordManager* {
        void* made = nullptr;
        getIRecordManager(&made);
        return static_cast<IRecordManager*>(made);
    };
    EngineFactory::deviceModel = [](const QString& uniqueId) { return getDeviceModel(uniqueId); };
    // Cameras, microphones and movie or sound files.
    EngineFactory::setSourceMaker("AVSource", [](const QString& type, const QString& name, const QVariant&) {
        AVSource* src = new AVSource(type, name);
        MadeSource made;
        made.object = src;
        made.video = src;
        made.av = src;
        made.audio = src;
        made.hasAudio = src->getHasAudio();
        return made;
    });
    // NDI network sources (args: the source's address).
    EngineFactory::setSourceMaker("NDISource", [](const QString&, const QString& address, const QVariant&) {
        NDISource* src = new NDISource(address);
        MadeSource made;
        made.object = src;
        made.video = src;
        made.av = src;
        made.audio = src;
        made.hasAudio = true;
        return made;
    });
    // DeckLink inputs (args: the device string's part before "#msp#").
    EngineFactory::setSourceMaker("BMDSource", [](const QString&, const QString& device, const QVariant&) {
        BMDSource* src = new BMDSource(device);
        MadeSource made;
        made.object = src;
        made.video = src;
        made.av = src;
        made.audio = src;
        made.hasAudio = true;
        return made;
    });
}
