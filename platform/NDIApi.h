#pragma once
#include <cstddef>
#include <cstdint>

// The parts of the NDI runtime's C interface that the program calls: plain C
// records passed by pointer, C calling convention. Declared here from the
// runtime's documented layouts; the library itself is opened at run time
// (NDIRuntime), so nothing of it is needed to build.
namespace ndi {

struct SendInstanceType;
using SendInstance = SendInstanceType*;
struct FindInstanceType;
using FindInstance = FindInstanceType*;
struct RecvInstanceType;
using RecvInstance = RecvInstanceType*;

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kFourCCBGRA = fourCC('B', 'G', 'R', 'A');
constexpr uint32_t kFourCCBGRX = fourCC('B', 'G', 'R', 'X');
constexpr int kFrameFormatProgressive = 1;
// A time code the library fills in itself.
constexpr int64_t kTimecodeSynthesize = INT64_MAX;

struct SendCreate
{
    const char* name;   // UTF-8, NUL-terminated
    const char* groups; // null: the default groups
    bool clockVideo;    // sending video waits to keep the declared frame rate
    bool clockAudio;
};

// The first version of the video frame record.
struct VideoFrame
{
    int xres;
    int yres;
    uint32_t fourCC;
    int frameRateN;
    int frameRateD;
    float pictureAspectRatio;
    int frameFormat;
    int64_t timecode; // 100 ns units
    uint8_t* data;
    int lineStride; // bytes
};

struct AudioFrameInterleaved16s
{
    int sampleRate;
    int channels;
    int samples; // per channel
    int64_t timecode;
    int referenceLevel; // dB above the reference level that full scale stands for
    int16_t* data;
};

struct MetadataFrame
{
    int length; // bytes of text including its terminating NUL
    int64_t timecode;
    char* data; // UTF-8 XML, NUL-terminated
};

// What a receiver's capture call returned.
enum FrameType : int {
    kFrameNone = 0,
    kFrameVideo = 1,
    kFrameAudio = 2,
    kFrameMetadata = 3,
    kFrameError = 4,
    kFrameStatusChange = 100,
};
constexpr int kRecvColorBGRXBGRA = 0;
constexpr int kRecvBandwidthHighest = 100;

// A source the finder sees on the network.
struct Source
{
    const char* name;    // "MACHINE (Source)", UTF-8
    const char* address; // the address to connect to
};

struct FindCreate
{
    bool showLocalSources;
    const char* groups;   // null: the default groups
    const char* extraIps; // null: none
};

// The first version of the receiver settings.
struct RecvCreate
{
    Source source;
    int colorFormat;
    int bandwidth;
    bool allowVideoFields;
};

// The first version of the audio frame record: planar 32-bit float.
struct AudioFrame
{
    int sampleRate;
    int channels;
    int samples; // per channel
    int64_t timecode;
    float* data;
    int channelStride; // bytes from one channel's samples to the next
};

// The library reads these records by offset: keep them as it lays them out.
static_assert(sizeof(void*) == 8, "the records are laid out for 64-bit processes");
static_assert(sizeof(SendCreate) == 24 && offsetof(SendCreate, clockAudio) == 17, "send settings layout");
static_assert(offsetof(VideoFrame, timecode) == 32 && offsetof(VideoFrame, data) == 40
                  && offsetof(VideoFrame, lineStride) == 48 && sizeof(VideoFrame) == 56,
              "video frame layout");
static_assert(offsetof(AudioFrameInterleaved16s, timecode) == 16 && offsetof(AudioFrameInterleaved16s, data) == 32
                  && sizeof(AudioFrameInterleaved16s) == 40,
              "audio frame layout");
static_assert(offsetof(MetadataFrame, timecode) == 8 && sizeof(MetadataFrame) == 24, "metadata frame layout");
static_assert(sizeof(Source) == 16 && sizeof(FindCreate) == 24, "finder records layout");
static_assert(offsetof(RecvCreate, colorFormat) == 16 && offsetof(RecvCreate, allowVideoFields) == 24
                  && sizeof(RecvCreate) == 32,
              "receiver settings layout");
static_assert(offsetof(AudioFrame, timecode) == 16 && offsetof(AudioFrame, data) == 24
                  && offsetof(AudioFrame, channelStride) == 32 && sizeof(AudioFrame) == 40,
              "audio frame layout");

} // namespace ndi
