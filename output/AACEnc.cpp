#include "output/AACEnc.h"
#include "output/EncoderLog.h"
#include "platform/FFmpegLog.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

bool AACEnc::init(unsigned ch, int bitsPerSecond)
{
    FFmpegLog::install();
    std::lock_guard<std::mutex> l(lock);
    ctx.reset();
    channels = ch;
    nextPts = 0;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) {
        enc_log("ERROR: AUDIO SETUP (no aac encoder)");
        return false;
    }
    ctx.reset(avcodec_alloc_context3(codec));
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = kSampleRate;
    av_channel_layout_default(&ctx->ch_layout, int(ch));
    ctx->bit_rate = bitsPerSecond;
    ctx->time_base = AVRational{1, kSampleRate};
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int err = avcodec_open2(ctx.get(), codec, nullptr);
    enc_debug(QStringLiteral("AUDIO SETUP BR: %1 %2 %3").arg(bitsPerSecond).arg(ch).arg(err >= 0 ? "true" : "false"));
    if (err < 0 || ctx->frame_size != kFramesPerPacket) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(err, text, sizeof(text));
        enc_log(QStringLiteral("ERROR: AUDIO SETUP (%1)").arg(err < 0 ? text : "frame size"));
        ctx.reset();
        return false;
    }
    frame.reset(av_frame_alloc());
    frame->format = ctx->sample_fmt;
    frame->nb_samples = kFramesPerPacket;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    packet.reset(av_packet_alloc());
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        enc_log("ERROR: AUDIO SETUP (no frame buffer)");
        ctx.reset();
        return false;
    }
    return true;
}

int AACEnc::encode(char* pcm, int frames, char* out)
{
    std::lock_guard<std::mutex> l(lock);
    if (!ctx || frames != kFramesPerPacket)
        return 0;
    if (av_frame_make_writable(frame.get()) < 0)
        return 0;
    const auto* in = reinterpret_cast<const int16_t*>(pcm);
    for (unsigned c = 0; c < channels; ++c) {
        auto* dst = reinterpret_cast<float*>(frame->data[c]);
        for (int i = 0; i < frames; ++i)
            dst[i] = in[i * int(channels) + int(c)] * (1.0f / 32768.0f);
    }
    frame->pts = nextPts;
    nextPts += frames;
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0) {
        enc_debug("AAC ENCODE ERROR");
        return 0;
    }
    if (avcodec_receive_packet(ctx.get(), packet.get()) < 0)
        return 0; // still filling the encoder's delay
    int n = packet->size;
    if (n > kPacketCapacity) {
        enc_debug(QStringLiteral("AAC PACKET TOO BIG: %1").arg(n));
        n = 0;
    } else {
        memcpy(out, packet->data, size_t(n));
    }
    av_packet_unref(packet.get());
    return n;
}

void AACEnc::stop()
{
    std::lock_guard<std::mutex> l(lock);
    ctx.reset();
    frame.reset();
    packet.reset();
}

bool AACEnc::copyParameters(AVCodecParameters* par)
{
    std::lock_guard<std::mutex> l(lock);
    return ctx && avcodec_parameters_from_context(par, ctx.get()) >= 0;
}
