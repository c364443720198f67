#pragma once
#include "platform/FFmpegHandles.h"

#include <vector>

// Brings decoded sound of any rate, layout and sample format into the
// program's internal format (44100 Hz, stereo, signed 16-bit, interleaved).
class PcmConverter
{
public:
    PcmConverter();
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Appends the frame's sound to `out`; false when it cannot be converted.
    bool convert(const AVFrame* frame, std::vector<char>& out);
    // Forgets the samples held back inside the resampler (after a seek): the
    // next frame starts clean.
    void reset() { resampler.reset(); }

private:
    bool prepare(const AVFrame* frame);

    SwrContextPtr resampler;
    int inRate = 0;
    int inFormat = -1;
    AVChannelLayout inLayout;
};
