#pragma once
#include <cstdint>
#include <vector>

// Tones for audio tests in the program's internal format (44100 Hz, stereo,
// signed 16-bit, interleaved), and measurements to find them again.
namespace ToneTools {
constexpr int kRate = 44100;

// `frames` stereo frames of a sine with peak `amplitude` on both channels.
// `firstFrame` continues the phase of an earlier call.
std::vector<int16_t> sine(double hz, double amplitude, int frames, long long firstFrame = 0);
// `frames` stereo frames with every sample at `value`.
std::vector<int16_t> constant(int16_t value, int frames);

// Peak amplitude of the sine component at `hz` in one channel of
// interleaved stereo (Goertzel): a full-length sine of peak A gives about A.
double toneAmplitude(const int16_t* stereo, int frames, double hz, int channel = 0);
// Root mean square of one channel, in sample units.
double rms(const int16_t* stereo, int frames, int channel = 0);
// The strongest frequency between `lowHz` and `highHz`, in `stepHz` steps.
double dominantFrequency(const int16_t* stereo, int frames, double lowHz = 50, double highHz = 5000,
                         double stepHz = 5);

// The strongest sine amplitude at `hz` over windows of `windowFrames` along
// a long recording (the tone may sit anywhere in it).
double bestToneAmplitude(const std::vector<int16_t>& stereo, double hz, int windowFrames = 4410);
}
