#include "app/EngineSetup.h"
#include "calls/CallAudioMixer.h"
#include "calls/CallPanel.h"
#include "calls/CallSource.h"
#include "calls/CallWidget.h"
#include "core/EngineFactory.h"
#include "core/MainScene.h"
#include "output/AIRManager.h"
#include "output/NDIOutput.h"
#include "output/RecordManager.h"
#include "overlays/SlidesSetup.h"
#include "sources/AVSource.h"
#include "sources/BMDSource.h"
#include "sources/CaptureDevices.h"
#include "sources/NDISource.h"
#include "sources/GLRetireQueue.h"
#include "sources/ImageSource.h"
#include "sources/ScreenSource.h"
#include "sources/WCapture.h"
#include "sources/WindowSource.h"

#include <QPointer>
#include <QTimer>

namespace {
// The one capture-area window that screen-area sources share.
QPointer<WCapture> captureWindow;

template <typename T>
MadeSource madeOf(T* src)
{
    MadeSource made;
    made.object = src;
    made.video = src;
    return made;
}

// A source with picture and sound (network and capture-card inputs).
template <typename T>
MadeSource madeWithSound(T* src)
{
    MadeSource made = madeOf(src);
    made.av = src;
    made.audio = src;
    made.hasAudio = true;
    return made;
}

void attachToWCapture(const MadeSource& made)
{
    QPointer<ScreenSource> source = qobject_cast<ScreenSource*>(made.object);
    if (!source)
        return;
    if (!captureWindow)
        captureWindow = new WCapture(nullptr);
    WCapture* window = captureWindow;
    QObject::connect(window, &WCapture::onNewPosition, window, [source](QRect rect) {
        if (source)
            source->setArea(rect);
    });
    window->move(10, 10);
    window->show();
    QTimer::singleShot(500, window, [window, source] {
        if (source)
            source->setArea(window->getCaptureArea());
    });
}

void removeWCapture()
{
    if (!captureWindow)
        return;
    captureWindow->hide();
    // A later area source gets a window of its own, as the first one did.
    captureWindow->deleteLater();
    captureWindow = nullptr;
}
} // namespace

void installEngineParts()
{
    EngineFactory::reset();
    EngineFactory::makeMainScene = [](QSize size) -> IMainScene* { return new MainScene(size); };
    EngineFactory::makeNDISender = []() -> INDISender* { return new NDIOutput(); };
    EngineFactory::makeLiveSession = []() -> ILiveSession* { return new AIRManager(); };
    EngineFactory::makeCallAudioMixer = []() -> ICallAudioMixer* { return new CallAudioMixer(); };
    EngineFactory::makeRecorder = []() -> IRecordManager* {
        void* made = nullptr;
        getIRecordManager(&made);
        return static_cast<IRecordManager*>(made);
    };
    EngineFactory::deviceModel = [](const QString& uniqueId) { return getDeviceModel(uniqueId); };
    // Cameras, microphones and movie or sound files.
    EngineFactory::setSourceMaker("AVSource", [](const QString& type, const QString& name, const QVariant&) {
        return AVSource::make(type, name);
    });
    // NDI network sources (args: the source's address).
    EngineFactory::setSourceMaker("NDISource", [](const QString&, const QString& address, const QVariant&) {
        return madeWithSound(new NDISource(address));
    });
    // DeckLink inputs (args: the device string's part before "#msp#").
    EngineFactory::setSourceMaker("BMDSource", [](const QString&, const QString& device, const QVariant&) {
        return madeWithSound(new BMDSource(device));
    });
    // Still pictures with slides, the screen (or an area of it) and single windows.
    EngineFactory::setSourceMaker("ImageSource", [](const QString&, const QString&, const QVariant&) {
        return madeOf(new ImageSource());
    });
    EngineFactory::setSourceMaker("ScreenSource", [](const QString&, const QString& name, const QVariant&) {
        const bool needCursor = name.contains("_NEEDCURSOR");
        const bool systemCursor = needCursor && name.contains("_SYSTEMCURSOR");
        auto* src = new ScreenSource(systemCursor);
        src->init(needCursor && !systemCursor);
        return madeOf(src);
    });
    EngineFactory::setSourceMaker("WindowSource", [](const QString&, const QString& name, const QVariant& info) {
        auto* src = new WindowSource();
        src->init(info.toUInt(), name.contains("_NEEDCURSOR"));
        return madeOf(src);
    });
    // A room's guest (args: the room's name); no room of that name, no source.
    EngineFactory::setSourceMaker("CallSource", [](const QString&, const QString& name, const QVariant&) {
        CallWidget* room = CallPanel::instance()->getCallWidgetByName(name);
        if (!room)
            return MadeSource();
        auto* src = new CallSource(room->index(), name, room->client(), nullptr);
        room->attachCallSource(src);
        return madeWithSound(src);
    });
    // The programme picture for the guests, from the video worker.
    EngineFactory::sendCallVideo = [](PixelBuffer* buffer, int width, int height) {
        if (CallPanel* panel = CallPanel::existingInstance())
            panel->sendVideoFrame(buffer, width, height);
    };
    EngineFactory::attachCaptureArea = attachToWCapture;
    EngineFactory::releaseCaptureArea = removeWCapture;
    EngineFactory::afterMix = [] {
        fixOneMixTick();
        GLRetireQueue::runPending();
    };
    ImageSource::makeSlidesSetup = [](const QString& file) -> QWidget* { return new SlidesSetup(file, nullptr); };
}
