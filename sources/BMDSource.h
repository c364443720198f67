#pragma once
#include "core/IDisplayModes.h"
#include "output/PCMResampler.h"
#include "platform/DeckLinkApi.h"
#include "sources/AVSource.h"

#include <QMutex>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class BMDRGBAFrame;
class DeckLinkRuntime;

// The picture and sound of one DeckLink capture device. The driver calls
// back on a thread of its own with 8-bit YUV frames, converted into a BGRA
// picture, and 48 kHz stereo sound, resampled to the engine's 44100 Hz.
// Every frame is checked against what it declares before it is used: a
// frame that does not add up is dropped and counted.
class BMDSource : public AVSource, public dl::IDeckLinkInputCallback, public IDisplayModes
{
    Q_OBJECT
public:
    static constexpr const char* kAutoMode = "-- AUTO --";
    static constexpr int kMaxSide = 8192;
    // One second of sound in one packet at most.
    static constexpr long kMaxAudioFrames = 48000;

    // `name`: the device string's part before "#msp#". `runtime` null: the
    // process's DeckLink runtime.
    explicit BMDSource(QString name, QObject* parent = nullptr,
                       std::shared_ptr<const DeckLinkRuntime> runtime = nullptr);
    ~BMDSource() override;

    // "BlackMagic #<index>: <display name>".
    static QString wrapName(const QString& displayName, int index);
    // The inputs as device strings; nothing (and a log line why) without a driver.
    static void enumerateDevices(QStringList& list);
    static void enumerateDevices(QStringList& list, const std::shared_ptr<const DeckLinkRuntime>& runtime);

    // "-- AUTO --" and the input's display modes.
    QStringList modeList() const;
    // A mode from modeList(); false when it cannot be set.
    bool setMode(QString name) override;
    QStringList getModeList() override { return modeList(); }
    bool isCapturing() const { return input != nullptr; }
    quint64 droppedFrames() const { return dropped; }

    // VideoSource
    bool draw(unsigned tick, int* w, int* h) override;
    void afterDraw() override;
    void shutdown() override;
    bool getHasAudio() override;

    // Driver callback thread.
    dl::HRESULT VideoInputFormatChanged(uint32_t events, dl::IDeckLinkDisplayMode* newMode, uint32_t flags) override;
    dl::HRESULT VideoInputFrameArrived(dl::IDeckLinkVideoInputFrame* videoFrame,
                                       dl::IDeckLinkAudioInputPacket* audioPacket) override;
    dl::HRESULT QueryInterface(dl::IID iid, void** out) override;
    dl::ULONG AddRef() override;
    dl::ULONG Release() override;

private:
    // Calls `visit` for each device whose name can be read and that has an
    // input, with its 1-based index; `visit` returns true to keep the device.
    static void walkDevices(const DeckLinkRuntime& runtime,
                            const std::function<bool(dl::IDeckLink*, const QString&, int)>& visit);
    dl::HRESULT startCapture();
    void stopCapture();
    void fillModeList();
    bool changeVideoMode(dl::IDeckLinkDisplayMode* mode);
    void handleVideo(dl::IDeckLinkVideoInputFrame* frame);
    void handleAudio(dl::IDeckLinkAudioInputPacket* packet);
    void dropPictureFrame();
    void drop(const char* why);

    std::shared_ptr<const DeckLinkRuntime> deckLink;
    mutable QMutex modesLock;
    QStringList modes;
    PCMResampler resampler;
    dl::IDeckLink* device = nullptr;
    std::atomic<dl::IDeckLinkInput*> input{nullptr};
    dl::IDeckLinkVideoConversion* conversion = nullptr;
    // The conversion target, rebuilt at the first frame of a new size.
    QMutex frameLock;
    BMDRGBAFrame* pictureFrame = nullptr;
    // The pixels on screen (under bufferLock): freed when a new frame's replace them.
    std::shared_ptr<char[]> shownPixels;
    std::atomic<int> refCount{1};
    std::atomic<quint64> dropped{0};
};
