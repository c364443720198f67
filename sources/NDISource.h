#pragma once
#include "output/PCMResampler.h"
#include "platform/NDIApi.h"
#include "sources/AVSource.h"

#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

class NDIRuntime;
class NDISourceThread;

// One NDI network source, picture and sound, received on a thread of its
// own. Every frame the runtime hands over is checked against what it declares
// before anything is copied: a frame that does not add up is dropped and
// counted.
class NDISource : public AVSource
{
    Q_OBJECT
public:
    // Largest picture side and audio frame taken from a sender.
    static constexpr int kMaxSide = 8192;
    static constexpr qint64 kMaxFrameBytes = qint64(1) << 30;
    static constexpr int kMaxAudioSamples = 192000;
    static constexpr int kMaxAudioChannels = 64;
    // How long shutdown waits for the receiver thread to end.
    static constexpr int kStopWaitMs = 3000;

    // `runtime` null: the process's NDI runtime.
    explicit NDISource(QString address, QObject* parent = nullptr,
                       std::shared_ptr<const NDIRuntime> runtime = nullptr);
    ~NDISource() override;

    // The sources visible on the network, as device strings; nothing without
    // a runtime that receives.
    static void enumerateDevices(QStringList& list);
    static void enumerateDevices(QStringList& list, const std::shared_ptr<const NDIRuntime>& runtime);

    bool draw(unsigned tick, int* w, int* h) override;
    void afterDraw() override;
    void shutdown() override;
    bool getHasAudio() override;

    // Receiver thread.
    void handleVideo(const ndi::VideoFrame* frame);
    void handleAudio(const ndi::AudioFrame* frame);

    const NDIRuntime& runtime() const { return *ndi; }
    bool isWaiting() const { return waiting; }
    quint64 droppedFrames() const { return dropped; }
    // The receiver thread is still running.
    bool isReceiving() const;

private:
    void drop(const char* why);

    std::shared_ptr<const NDIRuntime> ndi;
    std::atomic<bool> waiting{true};
    std::atomic<quint64> dropped{0};
    PCMResampler resampler;
    ndi::AudioFrameInterleaved16s target{};
    std::vector<int16_t> targetData;
    std::unique_ptr<char[]> picture; // written under bufferLock
    qint64 pictureCapacity = 0;
    std::unique_ptr<NDISourceThread> thread;
};
