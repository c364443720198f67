/*
 * Moves sound two ways between a GStreamer pipeline and the client. Pushed blocks are copied into
 * a buffer that goes straight to the current appsrc; delivered sound waits in a bounded byte
 * queue, which the playout thread empties block by block into the callback. InitPlayout must come
 * before StartPlayout, and StopPlayout joins the thread. Separate mutexes guard the state flags,
 * target, queue, callback and stop request, so a slow callback doesn't hold up delivery into the
 * queue.
 */
#include "calls/ZVAudioDeviceModule.h"

#include <QDebug>
#include <chrono>
#include <cstring>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <pthread.h>

namespace zvrtc {

namespace {

int64_t nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// One block lasts 441 / 44100 s, which is 10,000 microseconds.
constexpr int64_t kPullPeriodUs = 10000;
// After a pass that found no sound: short enough to catch up within the
// 10 ms rhythm once sound flows, long enough not to spin.
constexpr int64_t kRetryUs = 2000;
constexpr int kMaxPushBytes = ZVAudioDeviceModule::kRate * 4;

}

ZVAudioDeviceModule::ZVAudioDeviceModule(int id) : moduleId(id) {}

ZVAudioDeviceModule::~ZVAudioDeviceModule()
{
    // The thread uses the members, so it is joined before they go; destroying a joinable
    // std::thread would also terminate the program.
    StopPlayout();
    setRecordingTarget(nullptr);
}

void ZVAudioDeviceModule::setRecordingTarget(GstElement* appsrc)
{
    // The new reference is taken before the old one is dropped, so setting the same element again
    // can't free it.
    if (appsrc)
        gst_object_ref(appsrc);
    GstElement* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(targetMutex);
        old = recordingTarget;
        recordingTarget = appsrc;
    }
    if (old)
        gst_object_unref(old);
}

int ZVAudioDeviceModule::PushFrame(const void* pcm, int bytes)
{
    if (!pcm || bytes <= 0 || bytes % 4 != 0 || bytes > kMaxPushBytes)
        return -1;
    GstElement* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(targetMutex);
        // The extra reference keeps the appsrc alive during the push, which runs outside the lock,
        // even if the target is replaced meanwhile.
        if (recordingTarget)
            target = GST_ELEMENT(gst_object_ref(recordingTarget));
    }
    if (!target)
        return 0;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(bytes), nullptr);
    gst_buffer_fill(buffer, 0, pcm, gsize(bytes));
    // The push takes over the buffer whatever it returns, so only the target is released
    // afterwards.
    const GstFlowReturn ret = gst_app_src_push_buffer(GST_APP_SRC(target), buffer);
    gst_object_unref(target);
    return ret == GST_FLOW_OK ? 0 : -1;
}

void ZVAudioDeviceModule::deliverPlayout(const void* pcm, int bytes)
{
    if (!pcm || bytes <= 0)
        return;
    // A trailing part of a frame is cut off, so the queue stays aligned to 4-byte frames.
    bytes -= bytes % 4;
    std::lock_guard<std::mutex> lock(queueMutex);
    const size_t limit = size_t(kMaxQueuedFrames) * 4;
    const uint8_t* p = static_cast<const uint8_t*>(pcm);
    // A block that fills the limit of 11025 * 4 = 44100 bytes alone replaces the whole queue, and
    // only its newest part is kept.
    if (size_t(bytes) >= limit) {
        p += size_t(bytes) - limit;
        bytes = int(limit);
        queue.clear();
        queueStart = 0;
    }
    size_t queued = queue.size() - queueStart;
    // Drops the oldest sound by moving the start: with 44000 bytes queued and 1764 arriving, 45764
    // - 44100 = 1664 bytes are skipped.
    if (queued + size_t(bytes) > limit)
        queueStart += queued + size_t(bytes) - limit;
    // Used bytes are erased only once they make up half of the vector or more, so the remaining
    // sound isn't shifted on every delivery.
    if (queueStart > 0 && queueStart * 2 >= queue.size()) {
        queue.erase(queue.begin(), queue.begin() + long(queueStart));
        queueStart = 0;
    }
    queue.insert(queue.end(), p, p + bytes);
}

void ZVAudioDeviceModule::resetPlayout()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    queue.clear();
    queueStart = 0;
}

int ZVAudioDeviceModule::RequestPlayoutData(int frames)
{
    if (frames != kBlockFrames)
        return 0;
    std::lock_guard<std::mutex> lock(queueMutex);
    return queue.size() - queueStart >= size_t(kBlockBytes) ? kBlockFrames : 0;
}

int ZVAudioDeviceModule::GetPlayoutData(void* dst)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    // Checked again because the lock was released since RequestPlayoutData, and resetPlayout may
    // have emptied the queue in between; dst is then left untouched.
    if (queue.size() - queueStart < size_t(kBlockBytes))
        return 0;
    std::memcpy(dst, queue.data() + queueStart, kBlockBytes);
    queueStart += kBlockBytes;
    if (queueStart == queue.size()) {
        queue.clear();
        queueStart = 0;
    }
    return kBlockFrames;
}

void ZVAudioDeviceModule::setAudioCallback(AudioCallback cb)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    // The callback runs under this mutex too, so once this returns the old one is no longer
    // running. Calling this from inside the callback would deadlock.
    callback = std::move(cb);
}

int ZVAudioDeviceModule::InitPlayout()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    playoutInitialised = true;
    return 0;
}

bool ZVAudioDeviceModule::PlayoutIsInitialized() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return playoutInitialised;
}

int ZVAudioDeviceModule::StartPlayout()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!playoutInitialised)
        return -1;
    if (playing)
        return 0;
    playoutBuffer.assign(kBlockBytes, 0);
    pulled = false;
    lastPullUs = 0;
    {
        std::lock_guard<std::mutex> wakeLock(wakeMutex);
        // Still true after an earlier StopPlayout; left so, the new thread would end after its
        // first pass.
        stopRequested = false;
    }
    playing = true;
    playThread = std::thread([this] { playLoop(); });
    return 0;
}

int ZVAudioDeviceModule::StopPlayout()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        playing = false;
        // Taken out under the lock but joined outside it: the thread locks stateMutex in
        // Playing(), so joining while holding it could deadlock. The audio callback must not call
        // this, as the thread would join itself.
        thread = std::move(playThread);
    }
    if (thread.joinable()) {
        {
            // Set under wakeMutex so that the playout thread can't check the flag, miss the
            // notification and sleep out its full wait.
            std::lock_guard<std::mutex> wakeLock(wakeMutex);
            stopRequested = true;
        }
        wake.notify_all();
        thread.join();
    }
    return 0;
}

bool ZVAudioDeviceModule::Playing() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return playing;
}

int ZVAudioDeviceModule::InitRecording()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    recordingInitialised = true;
    return 0;
}

bool ZVAudioDeviceModule::RecordingIsInitialized() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return recordingInitialised;
}

int ZVAudioDeviceModule::StartRecording()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!recordingInitialised)
        return -1;
    // Sets only the flag that Recording() reports; PushFrame goes by the recording target instead.
    recording = true;
    return 0;
}

int ZVAudioDeviceModule::StopRecording()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    recording = false;
    return 0;
}

bool ZVAudioDeviceModule::Recording() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return recording;
}

int ZVAudioDeviceModule::PlayoutSampleRate(uint32_t* rate) const
{
    *rate = kRate;
    return 0;
}

int ZVAudioDeviceModule::RecordingSampleRate(uint32_t* rate) const
{
    *rate = kRate;
    return 0;
}

int ZVAudioDeviceModule::SetRecordingChannel(int channel)
{
    if (channel == ChannelBoth)
        return 0;
    qWarning() << " ASSERT- ";
    return -1;
}

int ZVAudioDeviceModule::RecordingChannel(int* channel) const
{
    *channel = ChannelBoth;
    return 0;
}

int ZVAudioDeviceModule::StereoPlayoutIsAvailable(bool* available) const
{
    *available = true;
    return 0;
}

int ZVAudioDeviceModule::StereoRecordingIsAvailable(bool* available) const
{
    *available = true;
    return 0;
}

int ZVAudioDeviceModule::PlayoutDelay(uint16_t* delayMs) const
{
    *delayMs = 0;
    return 0;
}

bool ZVAudioDeviceModule::PlayThreadFunc(void* module)
{
    return static_cast<ZVAudioDeviceModule*>(module)->PlayThreadProcess();
}

bool ZVAudioDeviceModule::PlayThreadProcess()
{
    if (!Playing())
        return false;
    const int64_t now = nowUs();
    // `pulled` tells whether lastPullUs holds a real time yet, so the first block after a start
    // goes out without waiting.
    if (pulled && now - lastPullUs < kPullPeriodUs)
        return true;
    if (RequestPlayoutData(kBlockFrames) == 0)
        return true;
    if (GetPlayoutData(playoutBuffer.data()) == 0)
        return true;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        if (callback)
            callback(playoutBuffer.data(), kBlockBytes);
    }
    // Uses the time from before the callback, so the callback's own duration counts towards the 10
    // ms instead of adding to it.
    lastPullUs = now;
    pulled = true;
    return true;
}

void ZVAudioDeviceModule::playLoop()
{
    pthread_setname_np(pthread_self(), "webrtc_audio_mo");
    // The guest's sound is due every 10 ms; a realtime slot keeps it so on a
    // busy machine. Without the right to one the thread runs as it is.
    sched_param param{};
    param.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    while (PlayThreadFunc(this)) {
        const int64_t now = nowUs();
        int64_t waitUs = kRetryUs;
        // Sleeps only for the rest of the period: if the callback took 3000 microseconds, 7000
        // remain. If it overran the period, the short retry wait applies.
        if (pulled && now - lastPullUs < kPullPeriodUs)
            waitUs = lastPullUs + kPullPeriodUs - now;
        std::unique_lock<std::mutex> lock(wakeMutex);
        if (wake.wait_for(lock, std::chrono::microseconds(waitUs), [this] { return stopRequested; }))
            break;
    }
}

}
