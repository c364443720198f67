#pragma once
#include "calls/IWebRTCManager.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _GstElement GstElement;

namespace zvrtc {

// The sound card of one call client. The room's mix-minus pushed here goes
// into the current pipeline's appsrc as if a microphone had recorded it; the
// guest's decoded sound that the pipeline's appsink delivers is pulled out in
// 10 ms blocks by a playout thread of its own and handed to the audio
// callback. Both ways: 44100 Hz, 2 channels, signed 16-bit, 441-frame blocks.
class ZVAudioDeviceModule
{
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBlockFrames = 441;
    static constexpr int kBlockBytes = kBlockFrames * 4;
    // Guest sound held for playout at most; older sound is dropped so the
    // delay stays short when the pipeline delivers faster than we pull.
    static constexpr int kMaxQueuedFrames = kRate / 4;
    enum Channel { ChannelLeft = 0, ChannelRight = 1, ChannelBoth = 2 };

    explicit ZVAudioDeviceModule(int id);
    ~ZVAudioDeviceModule();
    ZVAudioDeviceModule(const ZVAudioDeviceModule&) = delete;
    ZVAudioDeviceModule& operator=(const ZVAudioDeviceModule&) = delete;

    int id() const { return moduleId; }

    // Recording side: pushed sound goes to `appsrc` (held until replaced or
    // cleared with null). Blocks that are not whole frames, or longer than
    // one second, are refused with -1; without an appsrc a block is dropped.
    void setRecordingTarget(GstElement* appsrc);
    int PushFrame(const void* pcm, int bytes);

    // Playout side: decoded guest sound from the pipeline (any thread).
    void deliverPlayout(const void* pcm, int bytes);
    // Drops what is queued for playout (a new peer connection).
    void resetPlayout();
    // kBlockFrames when a whole block is queued, else 0.
    int RequestPlayoutData(int frames);
    // Copies the requested block out of the queue.
    int GetPlayoutData(void* dst);

    void setAudioCallback(AudioCallback callback);

    int InitPlayout();
    bool PlayoutIsInitialized() const;
    int StartPlayout();
    int StopPlayout();
    bool Playing() const;
    int InitRecording();
    bool RecordingIsInitialized() const;
    int StartRecording();
    int StopRecording();
    bool Recording() const;

    int PlayoutSampleRate(uint32_t* rate) const;
    int RecordingSampleRate(uint32_t* rate) const;
    int SetRecordingChannel(int channel);
    int RecordingChannel(int* channel) const;
    int StereoPlayoutIsAvailable(bool* available) const;
    int StereoRecordingIsAvailable(bool* available) const;
    int PlayoutDelay(uint16_t* delayMs) const;

    // One playout pass; false ends the playout thread.
    static bool PlayThreadFunc(void* module);

private:
    bool PlayThreadProcess();
    void playLoop();

    const int moduleId;
    mutable std::mutex stateMutex;
    bool recording = false;
    bool playing = false;
    bool playoutInitialised = false;
    bool recordingInitialised = false;

    std::mutex targetMutex;
    GstElement* recordingTarget = nullptr;

    std::mutex queueMutex;
    std::vector<uint8_t> queue;   // whole frames, oldest first
    size_t queueStart = 0;

    std::mutex callbackMutex;
    AudioCallback callback;

    // Playout thread state; the thread is the only user of playoutBuffer
    // and lastPullUs.
    std::vector<uint8_t> playoutBuffer;
    int64_t lastPullUs = 0;
    bool pulled = false;
    std::thread playThread;
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopRequested = false;
};

}
