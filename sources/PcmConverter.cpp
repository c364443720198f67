/*
 * Converts decoded audio frames through a libswresample context kept between calls. convert asks
 * prepare for a context that fits the frame, and prepare builds a new one only when the rate,
 * sample format or layout changes, or after a reset. The remembered input layout is owned here and
 * released before it is replaced.
 */
#include "sources/PcmConverter.h"
#include "sources/AudioFormat.h"

#include <QDebug>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

PcmConverter::PcmConverter()
{
    inLayout = AVChannelLayout{};
}

PcmConverter::~PcmConverter()
{
    av_channel_layout_uninit(&inLayout);
}

bool PcmConverter::prepare(const AVFrame* frame)
{
    AVChannelLayout layout{};
    // A frame without a usable layout gets the default for its channel count, or stereo when the
    // count is 0.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 2);
    else
        av_channel_layout_copy(&layout, &frame->ch_layout);

    const bool same = resampler && inRate == frame->sample_rate && inFormat == frame->format
                      && av_channel_layout_compare(&inLayout, &layout) == 0;
    if (same) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    // A stream that changes its format midway gets a new converter.
    av_channel_layout_uninit(&inLayout);
    // Ownership moves with this struct copy, so the local layout is not released on this path.
    inLayout = layout;
    inRate = frame->sample_rate;
    inFormat = frame->format;

    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* ctx = nullptr;
    if (swr_alloc_set_opts2(&ctx, &stereo, AV_SAMPLE_FMT_S16, AudioFormat::kSampleRate, &inLayout,
                            AVSampleFormat(inFormat), inRate, 0, nullptr) < 0
        || swr_init(ctx) < 0) {
        swr_free(&ctx);
        // Left empty, so the next frame tries to build a converter again.
        resampler.reset();
        qDebug() << "PCM CONVERTER FAILED" << inRate << inFormat;
        return false;
    }
    resampler.reset(ctx);
    return true;
}

bool PcmConverter::convert(const AVFrame* frame, std::vector<char>& out)
{
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || !prepare(frame))
        return false;
    const int room = swr_get_out_samples(resampler.get(), frame->nb_samples);
    if (room <= 0)
        return true;
    const size_t start = out.size();
    out.resize(start + size_t(room) * AudioFormat::kBytesPerFrame);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + start);
    const int got = swr_convert(resampler.get(), &dst, room, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    // The room was an upper bound, so the unused tail is cut off; an error counts as 0 and
    // restores the old length.
    out.resize(start + size_t(std::max(got, 0)) * AudioFormat::kBytesPerFrame);
    return got >= 0;
}
