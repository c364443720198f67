/*
 * Converts decoded pictures to packed BGRA or UYVY on the CPU, or describes their planes so that
 * they can be used without a conversion. A conversion sizes the output, tries libyuv, falls back
 * to swscale and turns the picture last. The plane route copies no pixels and refuses whatever
 * does not fit its strict layout. Scratch buffers and the scaler are members reused from frame to
 * frame, so one converter must not run on two threads at once.
 */
#include "sources/FrameConverter.h"

#include <cstring>
#include <libyuv.h>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

void FrameConverter::setRotation(int degrees)
{
    // Angles are not normalised: -90 and 450 both become 0.
    turn = degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

bool FrameConverter::convert(const AVFrame* frame, int code, std::vector<uint8_t>& out, int* width, int* height)
{
    int w = frame->width;
    const int h = frame->height;
    // UYVY stores two pixels in four bytes, so an odd width loses its last column: 641 becomes
    // 640, and 1 becomes 0 and is refused below.
    if (code == kUYVY)
        w &= ~1;
    if (w <= 0 || h <= 0)
        return false;
    const size_t bytes = size_t(w) * size_t(h) * (code == kUYVY ? 2 : 4);
    // Only movies turn, and they come out as BGRA.
    const bool turning = turn != 0 && code == kBGRA;
    // The rotation needs a source and a destination that are separate, so a picture to be turned
    // is first converted into `unturned`.
    std::vector<uint8_t>& target = turning ? unturned : out;
    target.resize(bytes);
    // swscale runs only when libyuv has no routine for the layout or fails. If both fail, `width`
    // and `height` are left alone, though `out` may already have been resized.
    if (!convertWithLibyuv(frame, code, target.data(), w, h) && !convertWithSwscale(frame, code, target.data(), w, h))
        return false;
    if (!turning) {
        *width = w;
        *height = h;
        return true;
    }
    // A quarter turn swaps the sides: 1920 x 1080 comes out as 1080 x 1920, with rows of 4320
    // bytes. The total size stays the same.
    const bool sideways = turn != 180;
    const int tw = sideways ? h : w;
    const int th = sideways ? w : h;
    out.resize(bytes);
    const auto mode = turn == 90 ? libyuv::kRotate90 : turn == 180 ? libyuv::kRotate180 : libyuv::kRotate270;
    if (libyuv::ARGBRotate(unturned.data(), w * 4, out.data(), tw * 4, w, h, mode) != 0)
        return false;
    *width = tw;
    *height = th;
    return true;
}

bool FrameConverter::planesOf(const AVFrame* f, VideoPlanes* out) const
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    // The planes are handed on as decoded, so a picture that must be turned has to go through
    // convert().
    if (!d || turn != 0 || f->width <= 0 || f->height <= 0)
        return false;
    const uint64_t refused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM
                             | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA
                             | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
    if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & refused) || d->nb_components != 3
        || d->log2_chroma_w > 1 || d->log2_chroma_h > 1)
        return false;
    // One component a plane, each sample alone in a byte or a 16-bit word.
    const int depth = d->comp[0].depth;
    const int step = depth > 8 ? 2 : 1;
    // NV12 fails here because both its chroma components sit in plane 1, and P010 also because its
    // samples are shifted within the word. A negative line size, meaning bottom-up rows, is
    // refused too.
    for (int i = 0; i < 3; ++i) {
        const AVComponentDescriptor& c = d->comp[i];
        if (c.plane != i || c.step != step || c.shift != 0 || c.offset != 0 || c.depth != depth || !f->data[i]
            || f->linesize[i] <= 0 || f->linesize[i] % step != 0)
            return false;
    }
    if (depth < 8 || depth > 16)
        return false;
    out->width = f->width;
    out->height = f->height;
    // Odd sizes round up, so the last luma column keeps its chroma: 641 wide in 4:2:0 has 321
    // chroma columns.
    out->chromaWidth = AV_CEIL_RSHIFT(f->width, d->log2_chroma_w);
    out->chromaHeight = AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
    out->bitDepth = depth;
    const AVPixelFormat fmt = AVPixelFormat(f->format);
    // The YUVJ formats are full range by definition, even when the frame's range field is unset.
    out->fullRange = f->color_range == AVCOL_RANGE_JPEG || fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUVJ422P
                     || fmt == AV_PIX_FMT_YUVJ444P || fmt == AV_PIX_FMT_YUVJ440P;
    out->bt709 = f->colorspace == AVCOL_SPC_BT709;
    for (int i = 0; i < 3; ++i) {
        // Only pointers are copied, so the frame's buffers must stay alive as long as `out` is
        // used.
        out->data[i] = f->data[i];
        out->stride[i] = f->linesize[i];
    }
    return true;
}

bool FrameConverter::convertWithLibyuv(const AVFrame* f, int code, uint8_t* dst, int w, int h)
{
    const auto fmt = AVPixelFormat(f->format);
    uint8_t* const* d = f->data;
    const int* s = f->linesize;
    // libyuv's ARGB is B, G, R, A in memory: the BGRA code.
    if (code == kBGRA) {
        const int stride = w * 4;
        switch (fmt) {
        case AV_PIX_FMT_YUV420P: return libyuv::I420ToARGB(d[0], s[0], d[1], s[1], d[2], s[2], dst, stride, w, h) == 0;
        case AV_PIX_FMT_YUVJ420P: return libyuv::J420ToARGB(d[0], s[0], d[1], s[1], d[2], s[2], dst, stride, w, h) == 0;
        case AV_PIX_FMT_YUV422P: return libyuv::I422ToARGB(d[0], s[0], d[1], s[1], d[2], s[2], dst, stride, w, h) == 0;
        case AV_PIX_FMT_YUVJ422P: return libyuv::J422ToARGB(d[0], s[0], d[1], s[1], d[2], s[2], dst, stride, w, h) == 0;
        case AV_PIX_FMT_NV12: return libyuv::NV12ToARGB(d[0], s[0], d[1], s[1], dst, stride, w, h) == 0;
        case AV_PIX_FMT_YUYV422: return libyuv::YUY2ToARGB(d[0], s[0], dst, stride, w, h) == 0;
        case AV_PIX_FMT_UYVY422: return libyuv::UYVYToARGB(d[0], s[0], dst, stride, w, h) == 0;
        case AV_PIX_FMT_BGRA: return libyuv::ARGBCopy(d[0], s[0], dst, stride, w, h) == 0;
        default: return false;
        }
    }
    const int stride = w * 2;
    // Going to UYVY only rearranges samples, with no colour arithmetic, so full and limited range
    // share a routine.
    switch (fmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return libyuv::I420ToUYVY(d[0], s[0], d[1], s[1], d[2], s[2], dst, stride, w, h) == 0;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        return libyuv::I422ToUYVY(d[0], s[0], d[1], s[1], d[2], s[2], dst, stride, w, h) == 0;
    case AV_PIX_FMT_UYVY422:
        libyuv::CopyPlane(d[0], s[0], dst, stride, stride, h);
        return true;
    case AV_PIX_FMT_YUYV422: {
        const int cw = (w + 1) / 2;
        // The picture is split into planes and packed again in the other byte order. 640 x 480
        // needs 307200 bytes of luma and two chroma planes of 153600.
        planes.resize(size_t(w) * h + size_t(cw) * h * 2);
        uint8_t* y = planes.data();
        uint8_t* u = y + size_t(w) * h;
        uint8_t* v = u + size_t(cw) * h;
        return libyuv::YUY2ToI422(d[0], s[0], y, w, u, cw, v, cw, w, h) == 0
               && libyuv::I422ToUYVY(y, w, u, cw, v, cw, dst, stride, w, h) == 0;
    }
    default:
        return false;
    }
}

bool FrameConverter::convertWithSwscale(const AVFrame* f, int code, uint8_t* dst, int w, int h)
{
    const AVPixelFormat target = code == kBGRA ? AV_PIX_FMT_BGRA : AV_PIX_FMT_UYVY422;
    // The call takes over the old context, returning it if the parameters match and otherwise
    // freeing it for a new one. Releasing it first keeps `scaler` from freeing it a second time.
    SwsContext* ctx = sws_getCachedContext(scaler.release(), f->width, f->height, AVPixelFormat(f->format), w, h,
                                           target, SWS_BILINEAR, nullptr, nullptr, nullptr);
    scaler.reset(ctx);
    if (!ctx)
        return false;
    uint8_t* planesOut[4] = {dst, nullptr, nullptr, nullptr};
    const int strides[4] = {w * (code == kBGRA ? 4 : 2), 0, 0, 0};
    return sws_scale(ctx, f->data, f->linesize, 0, f->height, planesOut, strides) == h;
}
