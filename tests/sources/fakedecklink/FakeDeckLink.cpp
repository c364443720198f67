// A stand-in DeckLink driver library: the two factory entry points and the
// interfaces behind them, driven by the tests through FakeDeckLinkControl.
#include "tests/sources/fakedecklink/FakeDeckLinkControl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

// C linkage keeps the names unmangled and default visibility keeps them exported, so the entry
// points can be looked up by name in the loaded library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace dl;

namespace {

// The one state shared by the tests, the fake interfaces and the driver threads. It is created on
// first use, which C++ makes safe between threads; its fields are then guarded by its lock.
FakeDeckLinkControl& control()
{
    static FakeDeckLinkControl instance;
    return instance;
}

void record(const std::string& call)
{
    // Under the control's lock.
    control().calls.push_back(call);
    // Wakes anyone waiting on the condition, so a test can wait for a particular call instead of
    // polling. The mutex is not recursive, which is why this function leaves the locking to its
    // caller.
    control().changed.notify_all();
}

// Writes a four-character code as text, highest byte first: 0x41424344 becomes "ABCD".
std::string code(uint32_t c)
{
    return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
}

// Reference counting for all the fake interfaces. An object starts with one reference, which
// belongs to whoever receives it from new, and deletes itself when the last one is released.
// Objects must therefore live on the heap.
template <typename Interface>
class Counted : public Interface
{
public:
    HRESULT QueryInterface(IID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override
    {
        // The count is kept in a local because refs no longer exists after the delete.
        const int left = --refs;
        if (left == 0)
            delete this;
        return ULONG(left);
    }
    virtual ~Counted() = default;

private:
    std::atomic<int> refs{1};
};

class Mode : public Counted<IDeckLinkDisplayMode>
{
public:
    explicit Mode(FakeDeckLinkControl::Mode m) : mode(std::move(m)) {}
    // The name is a strdup copy, so the caller owns it and has to free it.
    HRESULT GetName(const char** name) override
    {
        *name = strdup(mode.name.c_str());
        return S_OK;
    }
    uint32_t GetDisplayMode() override { return mode.code; }
    long GetWidth() override { return mode.width; }
    long GetHeight() override { return mode.height; }
    // Every mode reports 1000/25000, that is 25 frames per second whatever its name says. This
    // matches the 40 ms beat of deliver.
    HRESULT GetFrameRate(int64_t* d, int64_t* s) override
    {
        *d = 1000;
        *s = 25000;
        return S_OK;
    }
    uint32_t GetFieldDominance() override { return 0; }
    uint32_t GetFlags() override { return 0; }

    FakeDeckLinkControl::Mode mode;
};

class ModeIterator : public Counted<IDeckLinkDisplayModeIterator>
{
public:
    // Works on its own copy of the list, so a test may change the modes while an iteration is
    // under way.
    explicit ModeIterator(std::vector<FakeDeckLinkControl::Mode> m) : modes(std::move(m)) {}
    HRESULT Next(IDeckLinkDisplayMode** out) override
    {
        // The end is reported as S_FALSE with a null pointer, and again on every further call.
        // Until then each mode goes out with one reference for the caller.
        if (next >= modes.size()) {
            *out = nullptr;
            return S_FALSE;
        }
        *out = new Mode(modes[next++]);
        return S_OK;
    }

private:
    std::vector<FakeDeckLinkControl::Mode> modes;
    size_t next = 0;
};

// A plain holder that deliver fills in before handing it out. The picture belongs to the frame and
// goes with its last reference, so a receiver that wants it after the callback must call AddRef.
class InputFrame : public Counted<IDeckLinkVideoInputFrame>
{
public:
    long GetWidth() override { return width; }
    long GetHeight() override { return height; }
    long GetRowBytes() override { return rowBytes; }
    uint32_t GetPixelFormat() override { return pixelFormat; }
    uint32_t GetFlags() override { return flags; }
    // Succeeds even when nullBytes is set, so a test can present a frame whose call works but
    // whose pointer is null.
    HRESULT GetBytes(void** out) override
    {
        *out = nullBytes ? nullptr : bytes.get();
        return S_OK;
    }
    HRESULT GetTimecode(uint32_t, void** t) override
    {
        *t = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetAncillaryData(void** a) override
    {
        *a = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetStreamTime(int64_t*, int64_t*, int64_t) override { return E_FAIL; }
    HRESULT GetHardwareReferenceTimestamp(int64_t, int64_t*, int64_t*) override { return E_FAIL; }

    long width = 0, height = 0, rowBytes = 0;
    uint32_t pixelFormat = kPixelFormat8BitYUV;
    uint32_t flags = 0;
    // Exactly the bytes declared, so a read past them is caught.
    std::unique_ptr<uint8_t[]> bytes;
    bool nullBytes = false;
};

// Samples are interleaved in two channels, so the buffer needs two 16-bit values for each frame
// counted.
class AudioPacket : public Counted<IDeckLinkAudioInputPacket>
{
public:
    long GetSampleFrameCount() override { return frames; }
    HRESULT GetBytes(void** out) override
    {
        *out = nullBytes ? nullptr : bytes.get();
        return S_OK;
    }
    HRESULT GetPacketTime(int64_t*, int64_t) override { return E_FAIL; }

    long frames = 0;
    std::unique_ptr<int16_t[]> bytes;
    bool nullBytes = false;
};

// The capture side of a device. Calls are logged in the shared control, and a thread of its own
// plays the card: the first StartStreams starts it, stopping only clears the streaming flag, and
// the destructor ends it. Callbacks run without the lock, since the receiver may call back into
// this object.
class Input : public Counted<IDeckLinkInput>
{
public:
    Input()
    {
        std::lock_guard<std::mutex> l(control().lock);
        control().inputsAlive++;
    }
    // The order matters: quit is set under the lock and announced, the lock is released, and only
    // then is the thread joined, because deliver needs the lock to see quit. The callback is
    // dropped last, when nobody can be using it.
    ~Input() override
    {
        {
            std::lock_guard<std::mutex> l(control().lock);
            quit = true;
            control().inputsAlive--;
            control().changed.notify_all();
        }
        if (driver.joinable())
            driver.join();
        setCallback(nullptr);
    }

    HRESULT DoesSupportVideoMode(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*, bool*) override
    {
        return E_FAIL;
    }
    HRESULT GetDisplayMode(uint32_t, IDeckLinkDisplayMode** out) override
    {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** out) override
    {
        std::lock_guard<std::mutex> l(control().lock);
        *out = new ModeIterator(control().modes);
        return S_OK;
    }
    HRESULT SetScreenPreviewCallback(void*) override { return E_FAIL; }
    HRESULT EnableVideoInput(uint32_t mode, uint32_t pixelFormat, uint32_t flags) override
    {
        std::lock_guard<std::mutex> l(control().lock);
        // The codes are logged as characters and the flags as a decimal number; tests that compare
        // the text depend on this form.
        record("EnableVideoInput " + code(mode) + " " + code(pixelFormat) + " " + std::to_string(flags));
        control().enabledMode = mode;
        control().enabledFlags = flags;
        return S_OK;
    }
    // Only logs the call. The enabled mode stays as it is, and delivery goes on until the streams
    // are stopped or paused.
    HRESULT DisableVideoInput() override { return note("DisableVideoInput"); }
    HRESULT GetAvailableVideoFrameCount(uint32_t*) override { return E_FAIL; }
    HRESULT SetVideoInputFrameMemoryAllocator(void*) override { return E_FAIL; }
    HRESULT EnableAudioInput(uint32_t rate, uint32_t type, uint32_t channels) override
    {
        return note("EnableAudioInput " + std::to_string(rate) + " " + std::to_string(type) + " "
                    + std::to_string(channels));
    }
    HRESULT DisableAudioInput() override { return note("DisableAudioInput"); }
    HRESULT GetAvailableAudioSampleFrameCount(uint32_t*) override { return E_FAIL; }
    HRESULT StartStreams() override
    {
        {
            std::lock_guard<std::mutex> l(control().lock);
            record("StartStreams");
            control().streaming = true;
            control().changed.notify_all();
        }
        // The thread is started once per input. After a pause or a stop it is still running, and
        // setting the streaming flag is enough to resume.
        if (!driver.joinable())
            driver = std::thread([this] { deliver(); });
        return S_OK;
    }
    HRESULT StopStreams() override { return halt("StopStreams"); }
    HRESULT PauseStreams() override { return halt("PauseStreams"); }
    HRESULT FlushStreams() override { return note("FlushStreams"); }
    HRESULT SetCallback(IDeckLinkInputCallback* cb) override
    {
        {
            std::lock_guard<std::mutex> l(control().lock);
            // Logged in a block of its own because setCallback takes the same lock again.
            record(cb ? "SetCallback" : "SetCallback(null)");
        }
        setCallback(cb);
        return S_OK;
    }
    HRESULT GetHardwareReferenceClock(int64_t, int64_t*, int64_t*, int64_t*) override { return E_FAIL; }

private:
    HRESULT note(const std::string& call)
    {
        std::lock_guard<std::mutex> l(control().lock);
        record(call);
        return S_OK;
    }
    // After it returns no callback is running, unless the driver thread
    // itself asked (from inside a callback).
    HRESULT halt(const std::string& call)
    {
        std::unique_lock<std::mutex> l(control().lock);
        record(call);
        control().streaming = false;
        // On the driver thread this wait would never end, because delivering falls only after the
        // callback that is asking has returned. If the streams were never started, delivering is
        // false and the wait returns at once.
        if (std::this_thread::get_id() != driver.get_id())
            control().changed.wait(l, [this] { return !delivering; });
        return S_OK;
    }
    void setCallback(IDeckLinkInputCallback* cb)
    {
        // The new callback gets its reference before the old one loses its own, so setting the
        // same object again cannot destroy it in between.
        if (cb)
            cb->AddRef();
        IDeckLinkInputCallback* old;
        {
            std::lock_guard<std::mutex> l(control().lock);
            old = callback;
            callback = cb;
            if (cb)
                control().callbackRefs++;
            if (old)
                control().callbackRefs--;
        }
        // Released outside the lock, because this may destroy the receiver and run its code.
        if (old)
            old->Release();
    }

    // The card's thread: each 40 ms turn either idles, announces a format change, hands out a
    // frame queued by a test, or makes a regular picture with its sound.
    void deliver()
    {
        // The running sample position carries the sine on from packet to packet, so the tone has
        // no jump at the joins.
        long long audioAt = 0;
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            // Counted from the previous deadline and not from now, so the time spent in callbacks
            // does not add up to a slower rate.
            next += std::chrono::milliseconds(40);
            std::unique_lock<std::mutex> l(control().lock);
            FakeDeckLinkControl& c = control();
            // Many calls notify this condition, but only quit ends the wait early; any other
            // wake-up keeps the deadline.
            c.changed.wait_until(l, next, [this] { return quit; });
            if (quit)
                return;
            if (!c.streaming || c.hold || !callback) {
                // Restarting the clock while idle prevents a burst of overdue frames on resuming.
                next = std::chrono::steady_clock::now();
                continue;
            }
            IDeckLinkInputCallback* cb = callback;
            // Raised under the same lock that read the streaming flag. A concurrent halt therefore
            // either clears the flag first, and this turn idles, or finds delivering set and waits
            // for the callback to end.
            delivering = true;
            // Format detection: the card follows the signal.
            if ((c.enabledFlags & kInputEnableFormatDetection) && c.signalMode != c.enabledMode && !c.noSignal) {
                auto it = std::find_if(c.modes.begin(), c.modes.end(),
                                       [&c](const auto& m) { return m.code == c.signalMode; });
                // A signal whose mode is not in the list cannot be announced; the turn then goes
                // on with a frame in the enabled mode.
                if (it != c.modes.end()) {
                    Mode* mode = new Mode(*it);
                    c.formatChanges++;
                    // The receiver is free to pause, enable the new mode and restart from inside
                    // the callback, and all of these take the lock.
                    l.unlock();
                    cb->VideoInputFormatChanged(1, mode, 0);
                    mode->Release();
                    l.lock();
                    delivering = false;
                    c.changed.notify_all();
                    // No frame goes out in this turn. The change is announced again on each
                    // following turn until the enabled mode matches the signal.
                    continue;
                }
            }
            InputFrame* frame = new InputFrame;
            AudioPacket* packet = nullptr;
            // Frames queued by a test go first, one per turn, with the sizes and formats exactly
            // as given, even when they contradict each other.
            if (!c.bad.empty()) {
                const FakeDeckLinkControl::BadFrame b = c.bad.front();
                c.bad.pop_front();
                frame->width = b.width;
                frame->height = b.height;
                frame->rowBytes = b.rowBytes;
                frame->pixelFormat = b.pixelFormat;
                // At least one byte is allocated. The contents are not filled in, so only the
                // declared geometry matters.
                frame->bytes.reset(new uint8_t[std::max<size_t>(b.bytes, 1)]);
                frame->nullBytes = b.nullBytes;
                // Zero means no packet at all. A negative count still gives a packet that reports
                // it: for -5 the buffer holds max(-5, 0) * 2 + 1 = 1 sample.
                if (b.audioFrames != 0) {
                    packet = new AudioPacket;
                    packet->frames = b.audioFrames;
                    packet->bytes.reset(new int16_t[size_t(std::max<long>(b.audioFrames, 0)) * 2 + 1]);
                    packet->nullBytes = b.audioNull;
                }
            } else {
                auto it = std::find_if(c.modes.begin(), c.modes.end(),
                                       [&c](const auto& m) { return m.code == c.enabledMode; });
                // The size used when the enabled mode is not in the list.
                const long w = it != c.modes.end() ? it->width : 720;
                const long h = it != c.modes.end() ? it->height : 486;
                frame->width = w;
                frame->height = h;
                frame->rowBytes = w * 2;
                frame->flags = c.noSignal ? kFrameHasNoInputSource : 0;
                const size_t size = size_t(w) * 2 * size_t(h);
                frame->bytes.reset(new uint8_t[size]);
                // Four bytes carry two pixels, which share one pair of colour values and have a
                // brightness each. A 720 pixel row thus takes 1440 bytes.
                for (size_t i = 0; i < size; i += 4) {
                    frame->bytes[i] = c.cb;
                    frame->bytes[i + 1] = c.y;
                    frame->bytes[i + 2] = c.cr;
                    frame->bytes[i + 3] = c.y;
                }
                packet = new AudioPacket;
                // 1920 samples at 48000 per second last 40 ms, exactly one turn, so sound and
                // picture keep step.
                packet->frames = 1920;
                packet->bytes.reset(new int16_t[1920 * 2]);
                for (int k = 0; k < 1920; ++k) {
                    const int16_t s = int16_t(std::lround(c.toneAmplitude
                                                          * std::sin(2 * M_PI * c.toneHz * double(audioAt + k) / 48000)));
                    packet->bytes[2 * k] = s;
                    packet->bytes[2 * k + 1] = s;
                }
                audioAt += 1920;
            }
            l.unlock();
            cb->VideoInputFrameArrived(frame, packet);
            // Gives up the driver's own references; whatever the receiver has kept stays alive
            // through its own.
            frame->Release();
            if (packet)
                packet->Release();
            l.lock();
            delivering = false;
            // Counted only after the callback has returned, so a test waiting for this number
            // knows that the receiver has finished with the frame. Format changes are not
            // included.
            c.delivered++;
            c.changed.notify_all();
        }
    }

    std::thread driver;
    bool quit = false;       // under the control's lock
    bool delivering = false; // under the control's lock
    IDeckLinkInputCallback* callback = nullptr;
};

class Device : public Counted<IDeckLink>
{
public:
    explicit Device(FakeDeckLinkControl::Device d) : device(std::move(d)) {}
    HRESULT QueryInterface(IID iid, void** out) override
    {
        // Every query makes a separate input with its own thread and callback, and its first
        // reference goes to the caller.
        if (iid == kIIDInput && device.hasInput) {
            *out = static_cast<IDeckLinkInput*>(new Input);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetModelName(const char** name) override { return GetDisplayName(name); }
    HRESULT GetDisplayName(const char** name) override
    {
        // Lets a test present a device whose name cannot be read: the call fails and gives a null
        // pointer.
        if (!device.nameReadable) {
            *name = nullptr;
            return E_FAIL;
        }
        *name = strdup(device.name.c_str());
        return S_OK;
    }

private:
    FakeDeckLinkControl::Device device;
};

class Iterator : public Counted<IDeckLinkIterator>
{
public:
    HRESULT Next(IDeckLink** out) override
    {
        std::lock_guard<std::mutex> l(control().lock);
        // Unlike ModeIterator this reads the shared list on every step, so devices added during an
        // iteration are still found.
        if (next >= control().devices.size()) {
            *out = nullptr;
            return S_FALSE;
        }
        *out = new Device(control().devices[next++]);
        return S_OK;
    }

private:
    size_t next = 0;
};

uint8_t clamp(double v)
{
    // Rounds first and then limits: 254.6 gives 255, 300 gives 255 and -3.2 gives 0.
    return uint8_t(std::max(0.0, std::min(255.0, std::round(v))));
}

class Conversion : public Counted<IDeckLinkVideoConversion>
{
public:
    // 8-bit YUV (BT.601, video range) into BGRA of the same size.
    HRESULT ConvertFrame(IDeckLinkVideoFrame* src, IDeckLinkVideoFrame* dst) override
    {
        const long w = src->GetWidth();
        const long h = src->GetHeight();
        // Checked before any pixel is touched. The loops below take the size from the source alone
        // and would write outside a smaller destination.
        if (dst->GetWidth() != w || dst->GetHeight() != h || dst->GetPixelFormat() != kPixelFormat8BitBGRA)
            return E_FAIL;
        void* in = nullptr;
        void* out = nullptr;
        src->GetBytes(&in);
        dst->GetBytes(&out);
        // Row lengths come from the frames and are not worked out from the width, so padded rows
        // work too.
        const long inRow = src->GetRowBytes();
        const long outRow = dst->GetRowBytes();
        for (long y = 0; y < h; ++y) {
            const uint8_t* s = static_cast<const uint8_t*>(in) + y * inRow;
            uint8_t* d = static_cast<uint8_t*>(out) + y * outRow;
            for (long x = 0; x < w; ++x) {
                // Pixel 5 lies in group 5 / 2 = 2, bytes 8 to 11, and being odd takes its
                // brightness from byte 11; pixel 4 takes byte 9. With neutral colour (128), a
                // brightness of 16 gives 0 and 235 gives 1.164 * 219 = 254.9, rounded to 255.
                const double Y = 1.164 * (s[(x / 2) * 4 + (x % 2 ? 3 : 1)] - 16);
                const double U = s[(x / 2) * 4] - 128;
                const double V = s[(x / 2) * 4 + 2] - 128;
                d[x * 4] = clamp(Y + 2.018 * U);
                d[x * 4 + 1] = clamp(Y - 0.813 * V - 0.391 * U);
                d[x * 4 + 2] = clamp(Y + 1.596 * V);
                d[x * 4 + 3] = 255;
            }
        }
        // The lock is needed only for the counter, so converting does not hold up the driver
        // thread.
        std::lock_guard<std::mutex> l(control().lock);
        control().conversions++;
        return S_OK;
    }
};

} // namespace

// Gives the tests the same instance that the interfaces use. It belongs to the library and must
// not be deleted.
FAKE_EXPORT FakeDeckLinkControl* zvFakeDeckLink()
{
    return &control();
}

// The iterator comes with one reference, which the caller has to release.
FAKE_EXPORT IDeckLinkIterator* CreateDeckLinkIteratorInstance_0004()
{
    return new Iterator;
}

FAKE_EXPORT IDeckLinkVideoConversion* CreateVideoConversionInstance_0001()
{
    return new Conversion;
}
