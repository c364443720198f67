#pragma once
#include "platform/NDIApi.h"

#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <vector>

// What the stand-in NDI runtime was called with, read by the tests through
// the library's extra export "zvFakeNdiLog".
struct FakeNdiLog
{
    struct Video
    {
        ndi::VideoFrame frame;
        std::vector<uint8_t> bytes; // the picture as it was when sent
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

// The record of the stand-in at `file`. The program's loader keeps the library
// loaded, so this reaches the instance the sender calls.
inline FakeNdiLog* fakeNdiLog(const char* file)
{
    void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    using LogFn = FakeNdiLog* (*)();
    auto fn = h ? reinterpret_cast<LogFn>(dlsym(h, "zvFakeNdiLog")) : nullptr;
    return fn ? fn() : nullptr;
}
