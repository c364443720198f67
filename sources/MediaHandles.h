#pragma once
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

// Owners of the demuxing and scaling handles, beside the codec ones of
// platform/FFmpegHandles.h.
struct AVFormatInputClose { void operator()(AVFormatContext* f) const { avformat_close_input(&f); } };
struct SwsContextFree { void operator()(SwsContext* s) const { sws_freeContext(s); } };
struct AVDictionaryFree { void operator()(AVDictionary* d) const { av_dict_free(&d); } };

using AVFormatInputPtr = std::unique_ptr<AVFormatContext, AVFormatInputClose>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;
