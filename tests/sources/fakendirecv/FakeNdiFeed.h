#pragma once
#include "platform/NDIApi.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The stand-in NDI runtime's side that the tests drive: the sources its
// finder reports, the frames its receiver hands out, and what it was asked.
struct FakeNdiFeed
{
    struct Frame
    {
        int type = ndi::kFrameNone;
        ndi::VideoFrame video{};
        ndi::AudioFrame audio{};
        // Exactly the bytes the frame declares, so a read past them is caught.
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };

    // A picture of `bytes` (data null when `nullData`).
    void pushVideo(int w, int h, int stride, uint32_t fourCC, const std::vector<uint8_t>& bytes,
                   bool nullData = false)
    {
        auto f = std::make_shared<Frame>();
        f->type = ndi::kFrameVideo;
        f->video.xres = w;
        f->video.yres = h;
        f->video.fourCC = fourCC;
        f->video.frameRateN = 25;
        f->video.frameRateD = 1;
        f->video.lineStride = stride;
        f->size = bytes.size();
        f->bytes.reset(new uint8_t[bytes.size() ? bytes.size() : 1]);
        if (!bytes.empty())
            std::memcpy(f->bytes.get(), bytes.data(), bytes.size());
        f->video.data = nullData ? nullptr : f->bytes.get();
        push(f);
    }
    // Planar float sound, `channelStride` bytes apart.
    void pushAudio(int rate, int channels, int samples, int channelStride, const std::vector<float>& planar)
    {
        auto f = std::make_shared<Frame>();
        f->type = ndi::kFrameAudio;
        f->audio.sampleRate = rate;
        f->audio.channels = channels;
        f->audio.samples = samples;
        f->audio.channelStride = channelStride;
        f->size = planar.size() * sizeof(float);
        f->bytes.reset(new uint8_t[f->size ? f->size : 1]);
        if (f->size)
            std::memcpy(f->bytes.get(), planar.data(), f->size);
        f->audio.data = reinterpret_cast<float*>(f->bytes.get());
        push(f);
    }
    void pushMetadata()
    {
        auto f = std::make_shared<Frame>();
        f->type = ndi::kFrameMetadata;
        push(f);
    }
    void push(std::shared_ptr<Frame> f)
    {
        std::lock_guard<std::mutex> l(lock);
        queue.push_back(std::move(f));
        changed.notify_all();
    }

    template <typename Ready>
    bool waitFor(Ready ready, int ms = 20000)
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return ready(); });
    }
    // Waits until every frame pushed so far was handed out and given back.
    bool waitDrained(int ms = 20000)
    {
        return waitFor([this] { return queue.empty() && outstanding.empty(); }, ms);
    }

    // Fresh state for the next test.
    void reset()
    {
        std::lock_guard<std::mutex> l(lock);
        sources.clear();
        queue.clear();
        initializeResult = true;
        createFails = false;
        waits.clear();
        created.clear();
        createSettings = ndi::RecvCreate{};
        destroyed = 0;
        freed = 0;
        captures = 0;
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    // What the runtime answers.
    std::vector<std::pair<std::string, std::string>> sources; // name, address
    std::deque<std::shared_ptr<Frame>> queue;
    bool initializeResult = true;
    bool createFails = false;
    // What it was asked.
    std::vector<uint32_t> waits;          // finder waits, their time-outs
    std::vector<std::string> created;     // receiver addresses
    ndi::RecvCreate createSettings{};     // the last receiver's settings (pointers not kept)
    int destroyed = 0;
    int freed = 0;                        // frames given back
    int captures = 0;
    std::vector<std::shared_ptr<Frame>> outstanding; // handed out, not yet given back
};

// The feed of the stand-in at `file`, the same instance the program's loader opened.
inline FakeNdiFeed* fakeNdiFeed(const char* file)
{
    void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    using FeedFn = FakeNdiFeed* (*)();
    auto fn = h ? reinterpret_cast<FeedFn>(dlsym(h, "zvFakeNdiFeed")) : nullptr;
    return fn ? fn() : nullptr;
}
