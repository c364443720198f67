#pragma once
#include "core/INDISender.h"
#include "platform/NDIApi.h"

#include <QByteArray>
#include <cstdint>
#include <memory>

class NDIRuntime;

// Offers the programme on the local network as an NDI source: BGRA pictures
// at the work size and 16-bit stereo sound at 44100 Hz. The engine makes one
// at the first switch-on and keeps it; there is no teardown in the program.
// init runs on the GUI thread, sendVideoFrame on the video worker and
// sendAudioBuffer on the audio worker: the two paths share nothing.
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

    NDIOutput(const NDIOutput&) = delete;
    NDIOutput& operator=(const NDIOutput&) = delete;

    static constexpr int kAudioSamples = 882;
    static constexpr int kAudioBytes = kAudioSamples * 2 * 2;

private:
    bool fail(const QString& why);

    std::shared_ptr<const NDIRuntime> runtime;
    ndi::SendInstance sender = nullptr;
    QByteArray metadata;

    int width = 0;
    int height = 0;
    ndi::VideoFrame videoFrame{};
    std::unique_ptr<uint8_t[]> pictures[2];
    int64_t pictureCount = 0;

    ndi::AudioFrameInterleaved16s audioFrame{};
    std::unique_ptr<int16_t[]> audioData;
};
