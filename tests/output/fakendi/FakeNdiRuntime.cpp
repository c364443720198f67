// A stand-in for the NDI runtime library: exports the entry points the
// program resolves and records every call for the tests.
#include "tests/output/fakendi/FakeNdiLog.h"

#include <cstring>
#include <thread>

// Each entry point appends its name to the one shared record under that record's lock, so calls
// from several threads keep a single order. Send calls compare the handle with the sender that
// creation gave out and log any other as "(unknown)". Video and audio sends copy their data before
// returning and then wake waiting tests. A video send also lets go of the lock while it is held or
// slowed, so other calls can overtake it.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct ndi::SendInstanceType
{
    int unused;
};

namespace {

// Built on the first call, which C++ makes thread-safe; all entry points and the tests share this
// instance.
FakeNdiLog& record()
{
    static FakeNdiLog instance;
    return instance;
}

ndi::SendInstanceType theSender;

} // namespace

FAKE_EXPORT FakeNdiLog* zvFakeNdiLog()
{
    return &record();
}

FAKE_EXPORT bool NDIlib_initialize()
{
    std::lock_guard<std::mutex> lock(record().lock);
    record().calls.push_back("initialize");
    return record().initializeResult;
}

#ifndef FAKE_NDI_PARTIAL
// With FAKE_NDI_PARTIAL defined, the library exports only initialize and the log, so looking up
// any other entry fails.
FAKE_EXPORT ndi::SendInstance NDIlib_send_create(const ndi::SendCreate* settings)
{
    FakeNdiLog& l = record();
    std::lock_guard<std::mutex> lock(l.lock);
    l.calls.push_back("send_create");
    l.senderName = settings && settings->name ? settings->name : "";
    // Stays false when settings itself is null.
    l.groupsNull = settings && !settings->groups;
    l.clockVideo = settings && settings->clockVideo;
    l.clockAudio = settings && settings->clockAudio;
    return l.createResult ? &theSender : nullptr;
}

FAKE_EXPORT void NDIlib_send_destroy(ndi::SendInstance sender)
{
    std::lock_guard<std::mutex> lock(record().lock);
    record().calls.push_back(sender == &theSender ? "send_destroy" : "send_destroy(unknown)");
}

FAKE_EXPORT void NDIlib_send_add_connection_metadata(ndi::SendInstance sender, const ndi::MetadataFrame* meta)
{
    FakeNdiLog& l = record();
    std::lock_guard<std::mutex> lock(l.lock);
    l.calls.push_back(sender == &theSender ? "metadata" : "metadata(unknown)");
    l.metadata.push_back({meta->length, meta->timecode, meta->data ? meta->data : ""});
}

FAKE_EXPORT void NDIlib_send_send_video(ndi::SendInstance sender, const ndi::VideoFrame* frame)
{
    FakeNdiLog& l = record();
    // Copies stride times height, so 1280 bytes by 360 rows gives 460800; no data or a
    // non-positive size gives an empty copy.
    auto picture = [frame] {
        std::vector<uint8_t> bytes;
        if (frame->data && frame->lineStride > 0 && frame->yres > 0)
            bytes.assign(frame->data, frame->data + size_t(frame->lineStride) * size_t(frame->yres));
        return bytes;
    };
    // The picture must stay as it was for the whole call, however long.
    const std::vector<uint8_t> before = picture();
    std::unique_lock<std::mutex> lock(l.lock);
    // Counted before the hold, so a test can see that a send is stuck inside.
    ++l.videoEntered;
    l.changed.notify_all();
    // Waiting releases the lock, which hold(false) needs to end the wait.
    l.changed.wait(lock, [&l] { return !l.holdVideo; });
    const int delay = l.videoDelayMs;
    lock.unlock();
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    FakeNdiLog::Video v{*frame, picture(), false};
    v.changedDuringSend = v.bytes != before;
    lock.lock();
    // Logged on completion: sound sent during the delay comes earlier in calls.
    l.calls.push_back(sender == &theSender ? "video" : "video(unknown)");
    l.video.push_back(std::move(v));
    l.changed.notify_all();
}

FAKE_EXPORT void NDIlib_util_send_send_audio_interleaved_16s(ndi::SendInstance sender,
                                                              const ndi::AudioFrameInterleaved16s* frame)
{
    FakeNdiLog& l = record();
    std::lock_guard<std::mutex> lock(l.lock);
    l.calls.push_back(sender == &theSender ? "audio" : "audio(unknown)");
    FakeNdiLog::Audio a{*frame, {}};
    // Samples count per channel: 2 channels of 1024 copy 2048 values.
    if (frame->data && frame->channels > 0 && frame->samples > 0)
        a.samples.assign(frame->data, frame->data + size_t(frame->channels) * size_t(frame->samples));
    l.audio.push_back(std::move(a));
    l.changed.notify_all();
}
#endif
