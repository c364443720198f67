/*
 * Declares the ids, constants and abstract classes through which the program talks to objects
 * living in the driver library. An iterator yields devices, a device gives its input through
 * QueryInterface, and the input hands frames and audio packets to a callback object. The order of
 * the virtual functions is the binary contract: adding, removing or moving one shifts the slots
 * after it, and calls then land in the wrong function.
 */
#pragma once
#include <cstdint>
#include <cstring>

// The parts of the DeckLink driver's C++ interfaces that the program uses,
// declared here by us: reference-counted interfaces whose virtual slots the
// driver library fills, in the driver's slot order. Slots the program never
// calls are declared only to keep the later ones in place. The library
// itself is opened at run time (DeckLinkRuntime), so nothing of it is needed
// to build. Strings come as UTF-8 C strings the caller frees with free().
namespace dl {

using HRESULT = int32_t;
using ULONG = uint32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The cast keeps the bit pattern, which is negative in 32 bits, so a test for less than 0 catches
// failures while S_FALSE, being 1, does not count as one.
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80000004u);

// An interface id, passed by value.
struct IID
{
    // This struct crosses the library boundary by value, so it must stay 16 plain bytes: another
    // field or a non-trivial copy constructor would change how the argument is passed.
    uint8_t bytes[16];
    bool operator==(const IID& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }
};
constexpr IID kIIDUnknown {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The input interfaces of driver versions 12 and later.
constexpr IID kIIDInput {{0xC2, 0x1C, 0xDB, 0x6E, 0xF4, 0x14, 0x46, 0xE4, 0xA6, 0x36, 0x80, 0xA5, 0x66, 0xE0, 0xED, 0x37}};
constexpr IID kIIDInputCallback {{0xC6, 0xFC, 0xE4, 0xC9, 0xC4, 0xE4, 0x40, 0x47, 0x82, 0xFB, 0x5D, 0x23, 0x82, 0x32, 0xA9, 0x02}};

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    // The first character lands in the top byte: 'n', 't', 's', 'c' gives 0x6E747363. Going
    // through uint8_t first keeps a negative char from spreading its sign bits over the other
    // characters.
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}
constexpr uint32_t kModeNTSC = fourCC('n', 't', 's', 'c');
// Two neighbouring pixels share four bytes, so 1920 pixels take 3840 bytes.
constexpr uint32_t kPixelFormat8BitYUV = fourCC('2', 'v', 'u', 'y');
constexpr uint32_t kPixelFormat8BitBGRA = fourCC('B', 'G', 'R', 'A');
constexpr uint32_t kInputEnableFormatDetection = 1;
constexpr uint32_t kAudioRate48kHz = 48000;
constexpr uint32_t kAudioSampleType16Bit = 16;
// A frame the card delivers while it sees no input signal.
constexpr uint32_t kFrameHasNoInputSource = 0x80000000u;

class IUnknown
{
public:
    // On success the caller owns one reference to the object in `out` and has to release it.
    virtual HRESULT QueryInterface(IID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected, so deleting through an interface pointer does not compile and lifetime stays with
    // Release(). Not virtual, because a virtual destructor would take up slots in the table and
    // displace the driver's functions.
    ~IUnknown() = default;
};

class IDeckLinkDisplayMode : public IUnknown
{
public:
    virtual HRESULT GetName(const char** name) = 0;
    virtual uint32_t GetDisplayMode() = 0;
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    // Frames per second are timeScale divided by frameDuration: 30000 / 1001 is about 29.97.
    virtual HRESULT GetFrameRate(int64_t* frameDuration, int64_t* timeScale) = 0;
    virtual uint32_t GetFieldDominance() = 0;
    virtual uint32_t GetFlags() = 0;

protected:
    ~IDeckLinkDisplayMode() = default;
};

class IDeckLinkDisplayModeIterator : public IUnknown
{
public:
    // Each mode handed out carries a reference for the caller to release; a result other than S_OK
    // ends the loop.
    virtual HRESULT Next(IDeckLinkDisplayMode** mode) = 0;

protected:
    ~IDeckLinkDisplayModeIterator() = default;
};

class IDeckLinkVideoFrame : public IUnknown
{
public:
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    // The distance in bytes from one row to the next. Step through the picture by this value and
    // not by a width-based one, as rows may be padded.
    virtual long GetRowBytes() = 0;
    virtual uint32_t GetPixelFormat() = 0;
    virtual uint32_t GetFlags() = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
    virtual HRESULT GetTimecode(uint32_t format, void** timecode) = 0;
    virtual HRESULT GetAncillaryData(void** ancillary) = 0;

protected:
    ~IDeckLinkVideoFrame() = default;
};

// Single inheritance puts the two slots below right after those of the base, so an input frame can
// be passed wherever an IDeckLinkVideoFrame is expected, such as ConvertFrame.
class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame
{
public:
    // Times are counted in units of 1/timeScale second, so passing 1000 gives milliseconds.
    virtual HRESULT GetStreamTime(int64_t* frameTime, int64_t* frameDuration, int64_t timeScale) = 0;
    virtual HRESULT GetHardwareReferenceTimestamp(int64_t timeScale, int64_t* frameTime, int64_t* frameDuration) = 0;

protected:
    ~IDeckLinkVideoInputFrame() = default;
};

class IDeckLinkAudioInputPacket : public IUnknown
{
public:
    // One sample frame holds a sample for each channel: with 16-bit stereo, 480 frames are 480 * 2
    // * 2 = 1920 bytes.
    virtual long GetSampleFrameCount() = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
    virtual HRESULT GetPacketTime(int64_t* packetTime, int64_t timeScale) = 0;

protected:
    ~IDeckLinkAudioInputPacket() = default;
};

class IDeckLinkInputCallback : public IUnknown
{
public:
    virtual HRESULT VideoInputFormatChanged(uint32_t events, IDeckLinkDisplayMode* newMode, uint32_t flags) = 0;
    // Runs on a driver thread. Either pointer may be null when only the other kind of data
    // arrived, and code that keeps a frame or packet after returning must AddRef it.
    virtual HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* videoFrame,
                                           IDeckLinkAudioInputPacket* audioPacket) = 0;

protected:
    ~IDeckLinkInputCallback() = default;
};

class IDeckLinkInput : public IUnknown
{
public:
    // Not called.
    virtual HRESULT DoesSupportVideoMode(uint32_t connection, uint32_t mode, uint32_t pixelFormat,
                                         uint32_t conversion, uint32_t flags, uint32_t* actualMode,
                                         bool* supported) = 0;
    virtual HRESULT GetDisplayMode(uint32_t mode, IDeckLinkDisplayMode** out) = 0;
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual HRESULT SetScreenPreviewCallback(void* callback) = 0;
    // With kInputEnableFormatDetection in `flags`, a change of the incoming signal is reported
    // through VideoInputFormatChanged.
    virtual HRESULT EnableVideoInput(uint32_t mode, uint32_t pixelFormat, uint32_t flags) = 0;
    virtual HRESULT DisableVideoInput() = 0;
    virtual HRESULT GetAvailableVideoFrameCount(uint32_t* count) = 0;
    virtual HRESULT SetVideoInputFrameMemoryAllocator(void* allocator) = 0;
    virtual HRESULT EnableAudioInput(uint32_t sampleRate, uint32_t sampleType, uint32_t channels) = 0;
    virtual HRESULT DisableAudioInput() = 0;
    virtual HRESULT GetAvailableAudioSampleFrameCount(uint32_t* count) = 0;
    virtual HRESULT StartStreams() = 0;
    virtual HRESULT StopStreams() = 0;
    virtual HRESULT PauseStreams() = 0;
    virtual HRESULT FlushStreams() = 0;
    virtual HRESULT SetCallback(IDeckLinkInputCallback* callback) = 0;
    virtual HRESULT GetHardwareReferenceClock(int64_t timeScale, int64_t* hardwareTime, int64_t* timeInFrame,
                                              int64_t* ticksPerFrame) = 0;

protected:
    ~IDeckLinkInput() = default;
};

class IDeckLink : public IUnknown
{
public:
    virtual HRESULT GetModelName(const char** name) = 0;
    virtual HRESULT GetDisplayName(const char** name) = 0;

protected:
    ~IDeckLink() = default;
};

class IDeckLinkIterator : public IUnknown
{
public:
    virtual HRESULT Next(IDeckLink** device) = 0;

protected:
    ~IDeckLinkIterator() = default;
};

class IDeckLinkVideoConversion : public IUnknown
{
public:
    // The target decides the result: it comes with its own pixel format and buffer, and the source
    // is converted into that.
    virtual HRESULT ConvertFrame(IDeckLinkVideoFrame* source, IDeckLinkVideoFrame* target) = 0;

protected:
    ~IDeckLinkVideoConversion() = default;
};

} // namespace dl
