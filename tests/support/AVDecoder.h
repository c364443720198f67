#pragma once
#include "platform/FFmpegHandles.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

// Decodes what an encoder under test produced with libavcodec's own decoder,
// so a test can compare it with what went in. Header-only: the tests link
// FFmpeg through the output library.
class AVDecoder
{
public:
    using FrameHandler = std::function<void(const AVFrame*)>;

    // Opens the decoder of `id` with the stream's configuration record
    // (avcC for H.264, AudioSpecificConfig for AAC).
    bool open(AVCodecID id, const std::vector<uint8_t>& extradata)
    {
        const AVCodec* codec = avcodec_find_decoder(id);
        if (!codec)
            return false;
        ctx.reset(avcodec_alloc_context3(codec));
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(ctx->extradata, extradata.data(), extradata.size());
        ctx->extradata_size = int(extradata.size());
        ctx->pkt_timebase = AVRational{1, 1000};
        frame.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        return avcodec_open2(ctx.get(), codec, nullptr) >= 0;
    }

    // One packet; every frame that comes out goes to `onFrame`. False on a
    // decoding error.
    bool decode(const uint8_t* data, int size, int64_t pts, const FrameHandler& onFrame)
    {
        av_packet_unref(packet.get());
        if (av_new_packet(packet.get(), size) < 0)
            return false;
        memcpy(packet->data, data, size_t(size));
        packet->pts = packet->dts = pts;
        return send(packet.get(), onFrame);
    }

    // Whatever the decoder still holds.
    bool flush(const FrameHandler& onFrame) { return send(nullptr, onFrame); }

    AVCodecContext* context() const { return ctx.get(); }

private:
    bool send(const AVPacket* p, const FrameHandler& onFrame)
    {
        if (avcodec_send_packet(ctx.get(), p) < 0)
            return false;
        for (;;) {
            const int err = avcodec_receive_frame(ctx.get(), frame.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
                return true;
            if (err < 0)
                return false;
            onFrame(frame.get());
            av_frame_unref(frame.get());
        }
    }

    AVCodecContextPtr ctx;
    AVFramePtr frame;
    AVPacketPtr packet;
};
