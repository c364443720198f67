/*
 * Converts 16-bit stereo sound from kInRate to kOutRate. resample copies the caller's frames into
 * a ring, takes them out in blocks of kBlockFrames and appends each converted block to output.
 * Frames short of a whole block stay in the ring for the next call, and the converter keeps its
 * filter state between blocks, so the sound runs on across calls. init must succeed first; without
 * a converter resample returns 0.
 */
#include "output/PCMResampler.h"
#include "output/EncoderLog.h"
#include "platform/FFmpegLog.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

PCMResampler::PCMResampler() = default;
PCMResampler::~PCMResampler() = default;
PCMResampler::PCMResampler(PCMResampler&&) noexcept = default;
PCMResampler& PCMResampler::operator=(PCMResampler&&) noexcept = default;

bool PCMResampler::init()
{
    FFmpegLog::install();
    // Calling init again drops a partial block and the old filter state.
    readIndex = writeIndex = pending = 0;
    converter.reset();
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kOutRate, &stereo, AV_SAMPLE_FMT_S16,
                                  kInRate, 0, nullptr);
    converter.reset(swr);
    if (err >= 0) {
        // The longest filter: quality before speed, the load is small.
        av_opt_set_int(swr, "filter_size", 64, 0);
        // Gives 2^12 = 4096 filter phases. Both options must be set before swr_init, which builds
        // the filter from them.
        av_opt_set_int(swr, "phase_shift", 12, 0);
        err = swr_init(swr);
    }
    if (err < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(err, text, sizeof(text));
        enc_log(QStringLiteral("ERROR: RESAMPLER SETUP (%1)").arg(text));
        converter.reset();
        return false;
    }
    output.reset(new char[kOutputBytes]);
    ring.reset(new char[size_t(kRingFrames) * kBytesPerFrame]);
    return true;
}

int PCMResampler::write_to_ring(const char* pcm, int frames)
{
    frames = std::min(frames, kRingFrames - pending);
    // The copy splits at the ring's end: in a ring of 10 frames, 5 frames at writeIndex 8 go as 2
    // at the end and 3 at the start, leaving writeIndex at 3.
    const int first = std::min(frames, kRingFrames - writeIndex);
    memcpy(ring.get() + writeIndex * kBytesPerFrame, pcm, size_t(first) * kBytesPerFrame);
    memcpy(ring.get(), pcm + first * kBytesPerFrame, size_t(frames - first) * kBytesPerFrame);
    writeIndex = (writeIndex + frames) % kRingFrames;
    pending += frames;
    return frames;
}

// Needs pending >= kBlockFrames. The block is in one piece only while kRingFrames is a multiple of
// kBlockFrames, and it must be used before the ring is written again.
const char* PCMResampler::ring_read()
{
    const char* block = ring.get() + readIndex * kBytesPerFrame;
    readIndex = (readIndex + kBlockFrames) % kRingFrames;
    pending -= kBlockFrames;
    return block;
}

int PCMResampler::resample(char* pcm, int frames)
{
    if (!converter)
        return 0;
    const int outCapacity = kOutputBytes / kBytesPerFrame;
    // A block gives 1764 frames plus at most what the filter still holds.
    const int blockOutMax = swr_get_out_samples(converter.get(), kBlockFrames);
    // Each call fills output from its start, so the caller must use the previous result first.
    int produced = 0;
    bool failed = false;
    // Everything pending is converted, so the ring never has to wrap over
    // sound that was not read; a call larger than the ring goes in turns.
    while (frames > 0 && !failed) {
        const int taken = write_to_ring(pcm, frames);
        pcm += taken * kBytesPerFrame;
        frames -= taken;
        while (pending >= kBlockFrames) {
            // Tests the worst case before the block leaves the ring; what was converted so far is
            // still returned.
            if (produced + blockOutMax > outCapacity) {
                failed = true;
                break;
            }
            const auto* in = reinterpret_cast<const uint8_t*>(ring_read());
            auto* out = reinterpret_cast<uint8_t*>(output.get() + produced * kBytesPerFrame);
            const int n = swr_convert(converter.get(), &out, outCapacity - produced, &in, kBlockFrames);
            if (n < 0) {
                enc_debug("RESAMPLER CONVERT ERROR");
                return 0;
            }
            produced += n;
        }
    }
    if (frames > 0)
        enc_debug(QStringLiteral("RESAMPLER OVERFLOW: %1 frames dropped").arg(frames));
    return produced * kBytesPerFrame;
}
