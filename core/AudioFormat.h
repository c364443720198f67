#pragma once
#include <cstdint>

// The one audio format inside the program: 44100 Hz, stereo, signed 16-bit
// little-endian, interleaved. A frame (left and right) travels as one 32-bit word.
namespace AudioFormat {
constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;
constexpr int kBytesPerFrame = 4;
constexpr int kMixChunkFrames = 882;  // 20 ms, the audio tick
constexpr int kCallChunkFrames = 441; // 10 ms, the call-audio tick

// A mixed sample back into 16 bits: clipped, never wrapped, fraction dropped.
inline int16_t clampSample(double value)
{
    if (value > 32767.0)
        value = 32767.0;
    else if (value < -32768.0)
        value = -32768.0;
    return static_cast<int16_t>(value);
}
}
