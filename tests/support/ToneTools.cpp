/*
 * Generates interleaved stereo test signals and measures them, with the Goertzel sum in
 * toneAmplitude as the base of both searches.
 */
#include "tests/support/ToneTools.h"

#include <cmath>

namespace ToneTools {

std::vector<int16_t> sine(double hz, double amplitude, int frames, long long firstFrame)
{
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(firstFrame + i) / kRate;
        // The amplitude must stay within 32767 for the value to fit a 16-bit sample.
        const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * t)));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

std::vector<int16_t> constant(int16_t value, int frames)
{
    return std::vector<int16_t>(static_cast<size_t>(frames) * 2, value);
}

double toneAmplitude(const int16_t* stereo, int frames, double hz, int channel)
{
    if (frames <= 0)
        return 0;
    const double w = 2 * M_PI * hz / kRate;
    // Goertzel's recurrence needs just this factor and the last two states to measure one
    // frequency, without a full transform.
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < frames; ++i) {
        const double s0 = stereo[2 * i + channel] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of peak A over N frames gives a root of about A * N / 2: for 8000 and 882 that is
    // 3528000, and doubling and dividing by 882 returns 8000. Rounding can push the power just
    // below zero, hence the max.
    return 2 * std::sqrt(std::max(power, 0.0)) / frames;
}

double rms(const int16_t* stereo, int frames, int channel)
{
    if (frames <= 0)
        return 0;
    double sum = 0;
    for (int i = 0; i < frames; ++i)
        sum += double(stereo[2 * i + channel]) * stereo[2 * i + channel];
    return std::sqrt(sum / frames);
}

double dominantFrequency(const int16_t* stereo, int frames, double lowHz, double highHz, double stepHz)
{
    double best = 0, bestHz = 0;
    for (double hz = lowHz; hz <= highHz; hz += stepHz) {
        const double a = toneAmplitude(stereo, frames, hz);
        // Strictly greater, so the lowest of equal peaks wins and silence returns 0.
        if (a > best) {
            best = a;
            bestHz = hz;
        }
    }
    return bestHz;
}

double bestToneAmplitude(const std::vector<int16_t>& stereo, double hz, int windowFrames)
{
    const int frames = static_cast<int>(stereo.size() / 2);
    double best = 0;
    // Windows overlap by half, starting at 0, 2205, 4410 and so on for 4410 frames. windowFrames
    // must be at least 2 or the step is zero; a recording shorter than one window gives 0.
    for (int at = 0; at + windowFrames <= frames; at += windowFrames / 2)
        best = std::max(best, toneAmplitude(stereo.data() + 2 * at, windowFrames, hz));
    return best;
}
}
