#pragma once
#include "platform/DeckLinkApi.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

// The stand-in DeckLink driver's side that the tests drive: its cards, the
// signal at their input, and what the program asked of it. The driver
// thread delivers a frame and 40 ms of sound every 40 ms while streaming.
struct FakeDeckLinkControl
{
    struct Device
    {
        std::string name;
        bool nameReadable = true;
        bool hasInput = true;
    };
    struct Mode
    {
        std::string name;
        uint32_t code;
        long width;
        long height;
    };
    // A frame that declares what the test says instead of the signal's.
    struct BadFrame
    {
        long width, height, rowBytes;
        uint32_t pixelFormat;
        size_t bytes;
        bool nullBytes;
        long audioFrames; // 0: no packet; the packet holds max(audioFrames, 0) frames' bytes
        bool audioNull;
    };

    void reset()
    {
        std::lock_guard<std::mutex> l(lock);
        devices.clear();
        modes = defaultModes();
        y = 128;
        cb = 128;
        cr = 128;
        toneHz = 1000;
        toneAmplitude = 8000;
        noSignal = false;
        signalMode = dl::kModeNTSC;
        bad.clear();
        hold = false;
        calls.clear();
        enabledMode = 0;
        enabledFlags = 0;
        streaming = false;
        delivered = 0;
        conversions = 0;
        formatChanges = 0;
        inputsAlive = 0;
        callbackRefs = 0;
        changed.notify_all();
    }

    static std::vector<Mode> defaultModes()
    {
        return {{"NTSC", dl::kModeNTSC, 720, 486},
                {"HD 720p 50", dl::fourCC('h', 'p', '5', '0'), 1280, 720},
                {"HD 1080i 50", dl::fourCC('H', 'i', '5', '0'), 1920, 1080}};
    }

    template <typename Ready>
    bool waitFor(Ready ready, int ms = 20000)
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return ready(); });
    }
    // Waits for `count` more deliveries.
    bool waitDelivered(int count, int ms = 20000)
    {
        int target;
        {
            std::lock_guard<std::mutex> l(lock);
            target = delivered + count;
        }
        return waitFor([&] { return delivered >= target; }, ms);
    }
    void setHold(bool on)
    {
        std::lock_guard<std::mutex> l(lock);
        hold = on;
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    // The cards and their input signal.
    std::vector<Device> devices;
    std::vector<Mode> modes = defaultModes();
    uint8_t y = 128, cb = 128, cr = 128;
    double toneHz = 1000;
    int toneAmplitude = 8000;
    bool noSignal = false;
    uint32_t signalMode = dl::kModeNTSC; // reported through format detection
    std::deque<BadFrame> bad;
    bool hold = false; // delivery waits while set
    // What the program did.
    std::vector<std::string> calls;
    uint32_t enabledMode = 0;
    uint32_t enabledFlags = 0;
    bool streaming = false;
    int delivered = 0;
    int conversions = 0;
    int formatChanges = 0;
    int inputsAlive = 0;
    int callbackRefs = 0; // references the driver holds on the program's callback
};

inline FakeDeckLinkControl* fakeDeckLink(const char* file)
{
    void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    using Fn = FakeDeckLinkControl* (*)();
    auto fn = h ? reinterpret_cast<Fn>(dlsym(h, "zvFakeDeckLink")) : nullptr;
    return fn ? fn() : nullptr;
}
