#pragma once
#include "platform/FFmpegHandles.h"

#include <functional>
#include <mutex>

// AAC LC at a constant bit rate from 44100 Hz 16-bit interleaved PCM, one
// packet of 1024 frames per call (libavcodec's aac encoder).
class AACEnc
{
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kFramesPerPacket = 1024;
    static constexpr int kPacketCapacity = 20480;

    AACEnc() = default;
    AACEnc(const AACEnc&) = delete;
    AACEnc& operator=(const AACEnc&) = delete;

    // bitsPerSecond is the rate of the whole stream, all channels together.
    // False, with the reason in the log, when the encoder does not open.
    bool init(unsigned channels, int bitsPerSecond);
    // Encodes kFramesPerPacket frames (2 bytes per sample) and writes the
    // packet that comes out to out (kPacketCapacity bytes). Returns its size,
    // or 0 while the encoder fills its delay, after an error and after stop.
    // `pts`: where the packet's sound starts, in frames of the input; the
    // first packet (the encoder's priming) starts before the input.
    int encode(char* pcm, int frames, char* out, int64_t* pts = nullptr);
    // Ends the stream: encodes the last `frames` (fewer than kFramesPerPacket,
    // 0 for none) and hands `out` every packet the encoder still holds, with
    // its duration in samples. Nothing can be encoded after it.
    void flush(const char* pcm, int frames, const std::function<void(AVPacket*)>& out);
    // Frees the encoder; safe while another thread is inside encode().
    void stop();
    // Stream parameters for a muxer (with the AudioSpecificConfig).
    bool copyParameters(AVCodecParameters* par);

private:
    std::mutex lock;
    AVCodecContextPtr ctx;
    AVFramePtr frame;
    AVPacketPtr packet;
    unsigned channels = 0;
    int64_t nextPts = 0;
};
