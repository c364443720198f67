/*
 * Encodes interleaved 16-bit PCM to AAC with FFmpeg, one fixed-size block at a time. init() opens
 * the encoder and allocates one frame and one packet that later calls reuse; encode() takes full
 * blocks, flush() takes the short rest and drains the encoder, and stop() frees everything. A
 * mutex serialises these calls, and an empty context marks the encoder as not ready.
 */
#include "output/AACEnc.h"
#include "output/EncoderLog.h"
#include "platform/FFmpegLog.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace {

// Interleaved 16-bit PCM into the encoder's planar float frame.
void fill(AVFrame* frame, const char* pcm, int frames, unsigned channels)
{
    const auto* in = reinterpret_cast<const int16_t*>(pcm);
    for (unsigned c = 0; c < channels; ++c) {
        auto* dst = reinterpret_cast<float*>(frame->data[c]);
        // With two channels, sample 2 of channel 1 is read from in[5]. The scale maps -32768 to
        // -1.0 and 32767 to just under 1.0.
        for (int i = 0; i < frames; ++i)
            dst[i] = in[i * int(channels) + int(c)] * (1.0f / 32768.0f);
    }
}

}

bool AACEnc::init(unsigned ch, int bitsPerSecond)
{
    FFmpegLog::install();
    std::lock_guard<std::mutex> l(lock);
    // Dropped first, so that a failed set-up leaves no earlier encoder behind and encode() returns
    // 0.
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
    // Puts the codec configuration into the context's extradata, from where copyParameters() hands
    // it on.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int err = avcodec_open2(ctx.get(), codec, nullptr);
    enc_debug(QStringLiteral("AUDIO SETUP BR: %1 %2 %3").arg(bitsPerSecond).arg(ch).arg(err >= 0 ? "true" : "false"));
    // encode() accepts only blocks of kFramesPerPacket, so an encoder with another frame size is
    // refused here.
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
    // The buffer size is worked out from the format, sample count and channel layout, so these
    // must be set before this call.
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        enc_log("ERROR: AUDIO SETUP (no frame buffer)");
        ctx.reset();
        return false;
    }
    return true;
}

// Returns the bytes written to `out`, which needs room for kPacketCapacity. A 0 may mean an error,
// but also that no packet is ready yet.
int AACEnc::encode(char* pcm, int frames, char* out, int64_t* pts)
{
    std::lock_guard<std::mutex> l(lock);
    if (!ctx || frames != kFramesPerPacket)
        return 0;
    // The encoder may still hold a reference to the previous samples; this gives the frame its own
    // buffer before they are overwritten.
    if (av_frame_make_writable(frame.get()) < 0)
        return 0;
    fill(frame.get(), pcm, frames, channels);
    // Timestamps count samples, matching the 1/kSampleRate time base: blocks of 1024 get 0, 1024,
    // 2048.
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
        if (pts)
            *pts = packet->pts;
    }
    av_packet_unref(packet.get());
    return n;
}

void AACEnc::flush(const char* pcm, int frames, const std::function<void(AVPacket*)>& out)
{
    std::lock_guard<std::mutex> l(lock);
    if (!ctx)
        return;
    if (frames > 0 && frames < kFramesPerPacket && av_frame_make_writable(frame.get()) >= 0) {
        // The encoder takes a short last frame, so the stream ends where the sound does.
        frame->nb_samples = frames;
        fill(frame.get(), pcm, frames, channels);
        frame->pts = nextPts;
        nextPts += frames;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0)
            enc_debug("AAC ENCODE ERROR");
        frame->nb_samples = kFramesPerPacket;
    }
    // A null frame starts draining; after it the encoder takes no more input until init() opens a
    // new one.
    if (avcodec_send_frame(ctx.get(), nullptr) < 0)
        return;
    while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
        // The callback runs with the mutex held, so it must not call back into this object. The
        // packet is emptied right afterwards, so whoever needs the data later must take a copy or
        // a reference.
        out(packet.get());
        av_packet_unref(packet.get());
    }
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
