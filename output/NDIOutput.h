#pragma once
#include "core/INDISender.h"
#include "platform/NDIApi.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class NDIRuntime;
class WorkerThread;

// Offers the programme on the local network as an NDI source: BGRA pictures
// at the work size and 16-bit stereo sound at 44100 Hz. The engine makes one
// at the first switch-on and keeps it; there is no teardown in the program.
// init runs on the GUI thread, sendVideoFrame on the video worker and
// sendAudioBuffer on the audio worker: the two paths share nothing.
//
// The engine's clock paces the pictures, not the runtime: its own video
// clocking is off, and pictures go out on a sender thread of their own, so a
// slow or blocked runtime never holds up the video tick. The worker copies
// each picture and leaves it as the next one to send; a picture still waiting
// when a newer one comes is dropped (counted), so the newest always wins and
// pictures never go out of order.
class NDIOutput : public INDISender
{
public:
    // Uses the process-wide runtime, looked up when init runs.
    NDIOutput();
    explicit NDIOutput(std::shared_ptr<const NDIRuntime> runtime);
    ~NDIOutput() override;

    // False, with a log line saying why, when there is no runtime, it does not
    // start, or no sender is made; every send call then does nothing.
    bool init(int width, int height, int fps) override;
    void sendVideoFrame(PixelBuffer* buffer) override;
    // Sends one 20 ms chunk (882 stereo frames); the last two values are unused.
    void sendAudioBuffer(char* pcm, int bytes, unsigned long long time, unsigned long long extra) override;

    // Pictures replaced by a newer one before the runtime took them.
    unsigned long long droppedPictures() const { return dropped; }

    NDIOutput(const NDIOutput&) = delete;
    NDIOutput& operator=(const NDIOutput&) = delete;

    static constexpr int kAudioSamples = 882;
    static constexpr int kAudioBytes = kAudioSamples * 2 * 2;

private:
    bool fail(const QString& why);
    // Sender thread: sends the picture waiting, if any.
    void sendWaiting();

    std::shared_ptr<const NDIRuntime> runtime;
    ndi::SendInstance sender = nullptr;
    QByteArray metadata;

    int width = 0;
    int height = 0;
    // One picture being sent, one waiting, one being filled.
    static constexpr int kPictures = 3;
    std::unique_ptr<uint8_t[]> pictures[kPictures];
    std::mutex handOff;
    int waiting = -1; // under handOff
    int sending = -1; // under handOff
    std::atomic<unsigned long long> dropped{0};
    ndi::VideoFrame videoFrame{}; // sender thread only, once started
    std::unique_ptr<WorkerThread> senderThread;

    ndi::AudioFrameInterleaved16s audioFrame{};
    std::unique_ptr<int16_t[]> audioData;
};
