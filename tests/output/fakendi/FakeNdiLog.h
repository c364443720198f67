#pragma once
#include "platform/NDIApi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

// What the stand-in NDI runtime was called with.
struct FakeNdiRecord
{
    struct Video
    {
        ndi::VideoFrame frame;
        std::vector<uint8_t> bytes; // the picture as it was when the call returned
        bool changedDuringSend = false;
    };
    struct Audio
    {
        ndi::AudioFrameInterleaved16s frame;
        std::vector<int16_t> samples;
    };
    struct Metadata
    {
        int length;
        int64_t timecode;
        std::string text;
    };

    std::vector<std::string> calls; // entry names, in call order
    std::string senderName;
    bool groupsNull = false;
    bool clockVideo = false;
    bool clockAudio = false;
    std::vector<Metadata> metadata;
    std::vector<Video> video;
    std::vector<Audio> audio;

    // What the next calls answer.
    bool initializeResult = true;
    bool createResult = true;
};

// The record, read by the tests through the library's extra export
// "zvFakeNdiLog", and how the stand-in behaves. Calls may come from several
// threads (the program sends pictures on a thread of its own): the stand-in
// records under `lock`, and a test reads the record once waitFor has seen
// what it waits for and nothing more is being sent.
struct FakeNdiLog : FakeNdiRecord
{
    FakeNdiLog() = default;
    // A fresh record; the stand-in neither holds nor slows its sends again.
    FakeNdiLog& operator=(const FakeNdiLog& other)
    {
        std::lock_guard<std::mutex> l(lock);
        FakeNdiRecord::operator=(other);
        videoDelayMs = 0;
        holdVideo = false;
        videoEntered = 0;
        changed.notify_all();
        return *this;
    }

    // A runtime that paces or stalls its sends: each video send takes this
    // long, and waits while held.
    void slowVideo(int ms) { videoDelayMs = ms; }
    void hold(bool on)
    {
        std::lock_guard<std::mutex> l(lock);
        holdVideo = on;
        changed.notify_all();
    }

    // Waits up to `ms` for `ready` (called under the lock) to hold.
    template <typename Ready>
    bool waitFor(Ready ready, int ms = 20000)
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return ready(); });
    }
    bool waitForVideo(size_t count, int ms = 20000)
    {
        return waitFor([&] { return video.size() >= count; }, ms);
    }

    std::mutex lock;
    std::condition_variable changed;
    std::atomic<int> videoDelayMs{0};
    bool holdVideo = false; // under lock
    int videoEntered = 0;   // video sends begun, under lock
};

// The record of the stand-in at `file`. The program's loader keeps the library
// loaded, so this reaches the instance the sender calls.
inline FakeNdiLog* fakeNdiLog(const char* file)
{
    void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    using LogFn = FakeNdiLog* (*)();
    auto fn = h ? reinterpret_cast<LogFn>(dlsym(h, "zvFakeNdiLog")) : nullptr;
    return fn ? fn() : nullptr;
}
