#pragma once
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

// Owners of the FFmpeg handles: each frees its handle with the matching
// FFmpeg call when it goes out of scope.
struct AVCodecContextFree { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct AVFrameFree { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct AVPacketFree { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct AVBufferRefFree { void operator()(AVBufferRef* b) const { av_buffer_unref(&b); } };
struct SwrContextFree { void operator()(SwrContext* s) const { swr_free(&s); } };

using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextFree>;
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameFree>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketFree>;
using AVBufferRefPtr = std::unique_ptr<AVBufferRef, AVBufferRefFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextFree>;
