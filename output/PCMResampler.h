#pragma once
#include "platform/FFmpegHandles.h"

#include <memory>

// 48 kHz stereo 16-bit sound (DeckLink, NDI) into the program's 44100 Hz
// stereo 16-bit. Input collects in a ring and is converted in 1920-frame
// blocks (40 ms) of 1764 output frames each. Used on one thread only.
class PCMResampler
{
public:
    static constexpr int kInRate = 48000;
    static constexpr int kOutRate = 44100;
    static constexpr int kBytesPerFrame = 4;
    static constexpr int kBlockFrames = 1920;
    static constexpr int kRingFrames = 5760;
    static constexpr int kOutputBytes = 35280;

    PCMResampler();
    ~PCMResampler();
    PCMResampler(PCMResampler&&) noexcept;
    PCMResampler& operator=(PCMResampler&&) noexcept;

    // False, with the reason in the log, when the converter does not open.
    bool init();
    // Adds `frames` input frames and converts every whole block pending.
    // Returns the output bytes now in outputBuffer(), 0 when no block was
    // complete or the converter failed.
    int resample(char* pcm, int frames);
    char* outputBuffer() { return output.get(); }

private:
    // Takes as much of the input as the ring has room for; returns the count.
    int write_to_ring(const char* pcm, int frames);
    // The next whole block; a block never straddles the ring's end.
    const char* ring_read();

    SwrContextPtr converter;
    std::unique_ptr<char[]> output;
    std::unique_ptr<char[]> ring;
    int readIndex = 0;
    int writeIndex = 0;
    int pending = 0;
};
