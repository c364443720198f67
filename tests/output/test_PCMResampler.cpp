// PCM resampler: 48 kHz stereo in, 44100 Hz out at the same pitch, in
// 1920-frame blocks, whatever the sizes of the calls.
#include "output/PCMResampler.h"
#include "tests/support/ToneTools.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 48 kHz tone: ToneTools samples at 44100 Hz, so ask it for the frequency
// that has the same phase steps.
std::vector<int16_t> tone48k(double hz, double amplitude, int frames)
{
    return ToneTools::sine(hz * 44100.0 / 48000.0, amplitude, frames);
}

// Feeds `in` in calls of the given sizes (cycled) and returns all output.
std::vector<int16_t> run(PCMResampler& r, const std::vector<int16_t>& in, const std::vector<int>& sizes,
                         std::vector<int>* returns = nullptr)
{
    std::vector<int16_t> out;
    const int frames = int(in.size() / 2);
    int at = 0;
    for (size_t i = 0; at < frames; ++i) {
        const int n = std::min(sizes[i % sizes.size()], frames - at);
        const int bytes = r.resample(reinterpret_cast<char*>(const_cast<int16_t*>(in.data() + 2 * at)), n);
        if (returns)
            returns->push_back(bytes);
        const auto* o = reinterpret_cast<const int16_t*>(r.outputBuffer());
        out.insert(out.end(), o, o + bytes / 2);
        at += n;
    }
    return out;
}

}

TEST(PCMResampler, TwentyMillisecondCallsGiveABlockEverySecondCall)
{
    PCMResampler r;
    ASSERT_TRUE(r.init());
    std::vector<int> returns;
    run(r, tone48k(1000, 8000, 960 * 8), {960}, &returns);
    ASSERT_EQ(returns.size(), 8u);
    // The first block is a few frames short: the filter holds them back.
    EXPECT_EQ(returns[0], 0);
    EXPECT_GT(returns[1], 6800);
    EXPECT_LE(returns[1], 7056);
    for (size_t i = 2; i < returns.size(); ++i)
        EXPECT_EQ(returns[i], i % 2 ? 7056 : 0) << i;
}

TEST(PCMResampler, SamePitchAndLevelAt44100)
{
    PCMResampler r;
    ASSERT_TRUE(r.init());
    const double hz = 1000, amplitude = 12000;
    const std::vector<int16_t> out = run(r, tone48k(hz, amplitude, 48000 * 2), {960});
    const int frames = int(out.size() / 2);
    ASSERT_GT(frames, 44100 * 19 / 10);
    const int16_t* steady = out.data() + 2 * 1000;
    const int n = frames - 1000;
    EXPECT_NEAR(ToneTools::dominantFrequency(steady, n, 200, 5000, 5), hz, 5);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(ToneTools::toneAmplitude(steady, n, hz, ch), amplitude, amplitude * 0.02);
}

TEST(PCMResampler, OddCallSizesLoseNothing)
{
    const std::vector<int16_t> in = tone48k(440, 9000, 48000 * 3);
    PCMResampler reference;
    ASSERT_TRUE(reference.init());
    const std::vector<int16_t> expected = run(reference, in, {PCMResampler::kBlockFrames});

    // Sizes below, at and above a block and above the ring (up to what one output buffer holds), mixed.
    const std::vector<std::vector<int>> cases = {
        {1, 7, 333, 1919, 1921, 2500},
        {3839, 1, 5761, 17},
        {9000, 441, 8000, 5},
        {961},
    };
    for (const auto& sizes : cases) {
        PCMResampler r;
        ASSERT_TRUE(r.init());
        const std::vector<int16_t> out = run(r, in, sizes);
        // Every whole block came out, sample for sample as from block-sized calls.
        EXPECT_EQ(out.size(), expected.size()) << "first call size " << sizes[0];
        EXPECT_TRUE(out == expected) << "first call size " << sizes[0];
    }
    const int blocks = int(in.size() / 2) / PCMResampler::kBlockFrames;
    EXPECT_NEAR(double(expected.size() / 2), blocks * 1764.0, 64) << "only the filter's delay is held back";
}
