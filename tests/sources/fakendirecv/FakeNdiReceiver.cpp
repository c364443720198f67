// A stand-in NDI runtime that finds and receives: the entry points the
// program resolves, driven by the tests through FakeNdiFeed.
#include "tests/sources/fakendirecv/FakeNdiFeed.h"

#include <algorithm>
#include <cmath>

// Serves the NDI calls from one shared feed whose mutex guards the state that tests and program
// both touch. A capture moves a frame from the feed's queue to its outstanding list, and the
// matching free call takes it off again, which is what waitDrained waits for. Creating, destroying
// and giving back also notify the feed's condition variable, so a waiting test rechecks. With
// FAKE_NDI_SEND_ONLY defined, the finder, receiver and audio conversion are left out.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct ndi::SendInstanceType
{
    int unused;
};
struct ndi::FindInstanceType
{
    // Entries point into the text held by `strings`, so both live in the finder and stay valid
    // until its next listing.
    std::vector<ndi::Source> list;
    std::vector<std::string> strings;
};
struct ndi::RecvInstanceType
{
    int unused;
};

namespace {

FakeNdiFeed& feed()
{
    // Built on first use and shared by every entry point and by the tests.
    static FakeNdiFeed instance;
    return instance;
}

ndi::SendInstanceType theSender;
ndi::RecvInstanceType theReceiver;

void giveBack(const void* data)
{
    FakeNdiFeed& f = feed();
    std::lock_guard<std::mutex> l(f.lock);
    // A frame with data is recognised by its buffer address, which is unique because each pushed
    // picture or sound allocates its own, at least one byte long.
    auto it = std::find_if(f.outstanding.begin(), f.outstanding.end(), [data](const auto& fr) {
        return fr->video.data == data || static_cast<const void*>(fr->audio.data) == data
            || (fr->type == ndi::kFrameMetadata && !data);
    });
    if (it != f.outstanding.end())
        f.outstanding.erase(it);
    // Counts every free call, even one that matched no outstanding frame.
    ++f.freed;
    f.changed.notify_all();
}

} // namespace

FAKE_EXPORT FakeNdiFeed* zvFakeNdiFeed()
{
    return &feed();
}

FAKE_EXPORT bool NDIlib_initialize()
{
    std::lock_guard<std::mutex> l(feed().lock);
    return feed().initializeResult;
}

// The sender's calls, so the loader takes this library; nothing is sent.
FAKE_EXPORT ndi::SendInstance NDIlib_send_create(const ndi::SendCreate*)
{
    return &theSender;
}
FAKE_EXPORT void NDIlib_send_destroy(ndi::SendInstance) {}
FAKE_EXPORT void NDIlib_send_add_connection_metadata(ndi::SendInstance, const ndi::MetadataFrame*) {}
FAKE_EXPORT void NDIlib_send_send_video(ndi::SendInstance, const ndi::VideoFrame*) {}
FAKE_EXPORT void NDIlib_util_send_send_audio_interleaved_16s(ndi::SendInstance, const ndi::AudioFrameInterleaved16s*) {}

#ifndef FAKE_NDI_SEND_ONLY
FAKE_EXPORT ndi::FindInstance NDIlib_find_create2(const ndi::FindCreate* settings)
{
    if (!settings || !settings->showLocalSources || settings->groups || settings->extraIps)
        return nullptr;
    return new ndi::FindInstanceType;
}

FAKE_EXPORT bool NDIlib_find_wait_for_sources(ndi::FindInstance, uint32_t timeoutMs)
{
    FakeNdiFeed& f = feed();
    {
        // The lock ends before the sleep, so the feed stays usable meanwhile.
        std::lock_guard<std::mutex> l(f.lock);
        f.waits.push_back(timeoutMs);
    }
    // Sleeps 20 ms at most: a time-out of 1000 gives 20, one of 5 gives 5.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 20)));
    return false;
}

FAKE_EXPORT const ndi::Source* NDIlib_find_get_current_sources(ndi::FindInstance finder, uint32_t* count)
{
    FakeNdiFeed& f = feed();
    std::lock_guard<std::mutex> l(f.lock);
    finder->strings.clear();
    finder->list.clear();
    // All texts go in before any pointer is taken, because a growing vector may move its strings
    // and leave earlier c_str() pointers dangling. Source 1 has its name at index 2 and its
    // address at 3.
    for (const auto& s : f.sources) {
        finder->strings.push_back(s.first);
        finder->strings.push_back(s.second);
    }
    for (size_t i = 0; i < f.sources.size(); ++i)
        finder->list.push_back({finder->strings[2 * i].c_str(), finder->strings[2 * i + 1].c_str()});
    *count = uint32_t(finder->list.size());
    return finder->list.empty() ? nullptr : finder->list.data();
}

FAKE_EXPORT ndi::RecvInstance NDIlib_recv_create2(const ndi::RecvCreate* settings)
{
    FakeNdiFeed& f = feed();
    std::lock_guard<std::mutex> l(f.lock);
    // Recorded before createFails is looked at, so a refused attempt shows up too.
    f.created.push_back(settings->source.address ? settings->source.address : "");
    f.createSettings = *settings;
    f.createSettings.source = ndi::Source{settings->source.name, nullptr};
    f.changed.notify_all();
    return f.createFails ? nullptr : &theReceiver;
}

FAKE_EXPORT void NDIlib_recv_destroy(ndi::RecvInstance)
{
    FakeNdiFeed& f = feed();
    std::lock_guard<std::mutex> l(f.lock);
    ++f.destroyed;
    f.changed.notify_all();
}

FAKE_EXPORT int NDIlib_recv_capture(ndi::RecvInstance, ndi::VideoFrame* video, ndi::AudioFrame* audio,
                                    ndi::MetadataFrame* metadata, uint32_t timeoutMs)
{
    FakeNdiFeed& f = feed();
    std::unique_lock<std::mutex> l(f.lock);
    ++f.captures;
    // Waiting releases the lock so that a test can push; a frame already queued is returned at
    // once, even with a time-out of 0.
    if (!f.changed.wait_for(l, std::chrono::milliseconds(timeoutMs), [&f] { return !f.queue.empty(); }))
        return ndi::kFrameNone;
    std::shared_ptr<FakeNdiFeed::Frame> fr = f.queue.front();
    f.queue.pop_front();
    // The caller gets only a raw data pointer, so this reference keeps the bytes alive until the
    // free call.
    f.outstanding.push_back(fr);
    switch (fr->type) {
    case ndi::kFrameVideo: *video = fr->video; break;
    case ndi::kFrameAudio: *audio = fr->audio; break;
    case ndi::kFrameMetadata: *metadata = ndi::MetadataFrame{0, 0, nullptr}; break;
    default: break;
    }
    return fr->type;
}

FAKE_EXPORT void NDIlib_recv_free_video(ndi::RecvInstance, const ndi::VideoFrame* frame)
{
    giveBack(frame->data);
}
FAKE_EXPORT void NDIlib_recv_free_audio(ndi::RecvInstance, const ndi::AudioFrame* frame)
{
    giveBack(frame->data);
}
FAKE_EXPORT void NDIlib_recv_free_metadata(ndi::RecvInstance, const ndi::MetadataFrame*)
{
    giveBack(nullptr);
}

// Planar float to interleaved 16-bit: full scale stands `referenceLevel` dB
// above a float sample of 1.0.
FAKE_EXPORT void NDIlib_util_audio_to_interleaved_16s(const ndi::AudioFrame* src, ndi::AudioFrameInterleaved16s* dst)
{
    dst->sampleRate = src->sampleRate;
    dst->channels = src->channels;
    dst->samples = src->samples;
    dst->timecode = src->timecode;
    // At level 0 a sample of 1.0 becomes 32767; at 20 it becomes 3277, leaving 20 dB of headroom.
    const double scale = 32767.0 / std::pow(10.0, dst->referenceLevel / 20.0);
    for (int c = 0; c < src->channels; ++c) {
        // The stride counts bytes, hence the step through a byte pointer.
        const float* in = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(src->data)
                                                         + size_t(c) * size_t(src->channelStride));
        for (int k = 0; k < src->samples; ++k) {
            // Clamped before the cast, since int16_t can't hold more: 2.0 at level 0 gives 65534
            // and is cut to 32767.
            const double v = std::max(-32768.0, std::min(32767.0, std::lround(in[k] * scale) * 1.0));
            dst->data[size_t(k) * size_t(src->channels) + size_t(c)] = int16_t(v);
        }
    }
}
#endif
