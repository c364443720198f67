#pragma once
#include <QHash>
#include <QSize>
#include <QString>
#include <QVariant>
#include <functional>

class AudioMixInput;
class AVSource;
class IAudioSource;
class ICallAudioMixer;
class IMainScene;
class INDISender;
class ILiveSession;
class IRecordManager;
class MOSource;
class PixelBuffer;
class QObject;
class VideoSource;

// A source as the registry keeps it: the object and the sides of it the
// engine calls. `av` is set for sources that take part in the audio mix.
struct MadeSource
{
    QObject* object = nullptr;
    VideoSource* video = nullptr;
    AVSource* av = nullptr;
    IAudioSource* audio = nullptr;
    bool hasAudio = false;

    // The side of `object` the audio mix pulls from (the same source as
    // `av`), or null.
    AudioMixInput* mixInput() const;
};

// The parts the engine creates and feeds, supplied by the subsystems that
// build them. Each subsystem fills its entries at start-up (see
// app/EngineSetup); an entry left empty means that part is not available and
// the engine goes on without it.
class EngineFactory
{
public:
    // Source makers, by class: "AVSource" (args: type, name), "BMDSource"
    // (device), "NDISource" (address), "ImageSource", "ScreenSource" (name,
    // info), "WindowSource" (name, info), "CallSource" (room name).
    using SourceMaker = std::function<MadeSource(const QString& type, const QString& name, const QVariant& info)>;
    static void setSourceMaker(const QString& kind, SourceMaker maker);
    static SourceMaker sourceMaker(const QString& kind);

    static std::function<IRecordManager*()> makeRecorder;
    static std::function<ILiveSession*()> makeLiveSession;
    static std::function<INDISender*()> makeNDISender;
    static std::function<IMainScene*(QSize workSize)> makeMainScene;
    // The guests' mix-minus builder the engine feeds.
    static std::function<ICallAudioMixer*()> makeCallAudioMixer;
    // Hands the call picture to the guests (the call panel).
    static std::function<void(PixelBuffer* buffer, int width, int height)> sendCallVideo;
    static std::function<MOSource*(QString name, QString type, QString file)> addMediaOverlay;
    static std::function<void(QString name)> delMediaOverlay;
    // Screen-area sources share one capture-area window.
    static std::function<void(const MadeSource& source)> attachCaptureArea;
    static std::function<void()> releaseCaptureArea;
    // Once per mixed video frame, on the video worker after the compose
    // (the capture pointer's pressed countdown, GL objects let go meanwhile).
    static std::function<void()> afterMix;
    // The model name of the capture device with this unique ID (cameras).
    static std::function<QString(const QString& uniqueId)> deviceModel;

    // Back to empty: for tests.
    static void reset();

private:
    static QHash<QString, SourceMaker>& makers();
};
