/*
 * Opens a media file or capture device through FFmpeg and hands out decoded picture and sound
 * frames one at a time. Both ways of opening meet in one routine that probes the input, picks the
 * best wanted streams and sets up a decoder for each. After that the caller pulls frames in a loop
 * until the end or an error, and may rewind and pull again on the same decoders. Stream indexes
 * and end-of-input flags are shared state, which closing resets and a rewind partly resets. The
 * time, rate and rotation queries read the opened video stream and fall back to zero without one.
 */
#include "sources/MediaDecoder.h"
#include "platform/FFmpegFileInput.h"
#include "platform/FFmpegLog.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <mutex>

namespace {

// Counts successful decoder openings across all instances, so it is atomic; closing a decoder does
// not lower it.
std::atomic<unsigned long long> openedDecoders{0};

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Runs its body once per process, however many decoders are opened and from whichever threads.
void registerDevices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        FFmpegLog::install();
        avdevice_register_all();
    });
}

// A movie file stands alone: nothing it names is opened.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

} // namespace

MediaDecoder::MediaDecoder() : packet(av_packet_alloc()) {}

MediaDecoder::~MediaDecoder() = default;

// FFmpeg polls this during blocking calls; a nonzero result makes them give up. The opaque pointer
// is the MediaDecoder itself, so the object has to stay at its address while the input is open.
int MediaDecoder::interruptCallback(void* self)
{
    return static_cast<MediaDecoder*>(self)->interrupted ? 1 : 0;
}

bool MediaDecoder::open(const QString& formatName, const QString& url, const QMap<QString, QString>& options,
                        bool wantVideo, bool wantAudio, QString* error)
{
    registerDevices();
    close();
    // Cleared before opening, since a flag left set from an earlier use would make the callback
    // abort the new open at once.
    interrupted = false;

    const AVInputFormat* format = nullptr;
    if (!formatName.isEmpty()) {
        format = av_find_input_format(formatName.toUtf8().constData());
        if (!format) {
            *error = "no input format " + formatName;
            return false;
        }
    }
    AVDictionary* dict = nullptr;
    for (auto it = options.begin(); it != options.end(); ++it)
        av_dict_set(&dict, it.key().toUtf8().constData(), it.value().toUtf8().constData(), 0);
    // Holds the address of dict, not its value: avformat_open_input replaces the dictionary with
    // the options it did not use, and whatever is there on return gets freed.
    std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> dictOwner(&dict, av_dict_free);

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        *error = "out of memory";
        return false;
    }
    return openInput(ctx, url, format, &dict, wantVideo, wantAudio, error);
}

// Takes over the file and reads through its I/O context instead of letting FFmpeg open the path;
// the path then serves as a name for probing and messages.
bool MediaDecoder::openFile(std::unique_ptr<FFmpegFileInput> in, bool wantVideo, bool wantAudio, QString* error)
{
    registerDevices();
    close();
    interrupted = false;
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx || !in) {
        avformat_free_context(ctx);
        *error = ctx ? "no file" : "out of memory";
        return false;
    }
    ctx->pb = in->io();
    // Tells FFmpeg that pb belongs to the caller, so closing the input leaves it to the file
    // object.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->io_open = refuseNestedOpen;
    const QString path = in->path();
    // Stored before opening, because ctx->pb points into this object for as long as the input
    // lives; the path had to be read before this move.
    file = std::move(in);
    // Demuxers that open files of their own (playlists) reach no protocol:
    // nested contexts inherit this empty list.
    AVDictionary* dict = nullptr;
    av_dict_set(&dict, "protocol_whitelist", "", 0);
    const bool ok = openInput(ctx, path, nullptr, &dict, wantVideo, wantAudio, error);
    av_dict_free(&dict);
    return ok;
}

// Takes ownership of ctx on every path. A missing stream is tolerated as long as one decoder
// results, but a wanted stream whose decoder cannot be opened fails the whole call.
bool MediaDecoder::openInput(AVFormatContext* ctx, const QString& url, const AVInputFormat* format,
                             AVDictionary** options, bool wantVideo, bool wantAudio, QString* error)
{
    // Lets stop() end a read that waits on a device.
    ctx->interrupt_callback.callback = &MediaDecoder::interruptCallback;
    ctx->interrupt_callback.opaque = this;
    int err = avformat_open_input(&ctx, url.toUtf8().constData(), format, options);
    if (err < 0) {
        // avformat_open_input frees the context on failure.
        *error = "cannot open " + url + ": " + errorText(err);
        close();
        return false;
    }
    // From here the member owns the context, so close() frees it on the later failures; ctx stays
    // usable as a plain alias.
    input.reset(ctx);
    err = avformat_find_stream_info(ctx, nullptr);
    if (err < 0) {
        *error = "no stream information in " + url + ": " + errorText(err);
        close();
        return false;
    }

    if (wantVideo) {
        const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // Cover art of a sound file is no picture track.
        if (index >= 0 && !(ctx->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if (!openDecoder(index, &videoDecoder, error)) {
                close();
                return false;
            }
            videoIndex = index;
        }
    }
    if (wantAudio) {
        const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index >= 0) {
            if (!openDecoder(index, &audioDecoder, error)) {
                close();
                return false;
            }
            audioIndex = index;
        }
    }
    if (!videoDecoder && !audioDecoder) {
        *error = "no usable stream in " + url;
        close();
        return false;
    }
    return true;
}

bool MediaDecoder::openDecoder(int index, AVCodecContextPtr* out, QString* error)
{
    AVStream* stream = input->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        *error = QString("no decoder for %1").arg(avcodec_get_name(stream->codecpar->codec_id));
        return false;
    }
    AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) {
        *error = "cannot set up the decoder";
        return false;
    }
    // Gives the decoder the unit of the packet timestamps, which it needs to work out frame times.
    ctx->pkt_timebase = stream->time_base;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Frame threads hold frames back: fine for a file read ahead, not
        // for a live device. Each frame thread keeps pictures of its own
        // (about 7 MB a thread at 1080p); two decode a 1080p movie at twice
        // its rate on a loaded machine.
        const bool device = input->iformat->flags & AVFMT_NOFILE;
        ctx->thread_count = device ? 4 : 2;
        ctx->thread_type = device ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    const int err = avcodec_open2(ctx.get(), codec, nullptr);
    if (err < 0) {
        *error = QString("cannot open the %1 decoder: %2").arg(codec->name, errorText(err));
        return false;
    }
    *out = std::move(ctx);
    ++openedDecoders;
    return true;
}

unsigned long long MediaDecoder::decodersOpened()
{
    return openedDecoders;
}

// The input goes before the file, because its I/O context belongs to the file. Harmless on an
// object that is not open.
void MediaDecoder::close()
{
    videoDecoder.reset();
    audioDecoder.reset();
    input.reset();
    file.reset();
    videoIndex = audioIndex = -1;
    endOfInput = videoDrained = audioDrained = false;
}

// Drains the decoders before reading another packet, since one packet may yield several frames or
// none. On Frame the caller holds a reference in frame and isVideo tells its kind; End comes only
// once each open decoder is empty.
MediaDecoder::Result MediaDecoder::next(AVFrame* frame, bool* isVideo, QString* error)
{
    if (!input) {
        *error = "not open";
        return Result::Error;
    }
    for (;;) {
        // Frames the decoders already hold come first.
        struct Side { AVCodecContext* ctx; bool* drained; bool video; };
        for (Side side : {Side{videoDecoder.get(), &videoDrained, true}, Side{audioDecoder.get(), &audioDrained, false}}) {
            if (!side.ctx || *side.drained)
                continue;
            // EAGAIN means the decoder needs more packets and leaves it active. Another error
            // before the end of input is skipped, but after it the side counts as drained, so the
            // loop cannot spin on a failing decoder.
            const int err = avcodec_receive_frame(side.ctx, frame);
            if (err == 0) {
                *isVideo = side.video;
                return Result::Frame;
            }
            if (err == AVERROR_EOF)
                *side.drained = true;
            else if (err != AVERROR(EAGAIN))
                *side.drained = endOfInput; // a broken frame: go on with the next packet
        }
        if (endOfInput) {
            if ((!videoDecoder || videoDrained) && (!audioDecoder || audioDrained))
                return Result::End;
            continue;
        }

        const int err = av_read_frame(input.get(), packet.get());
        if (err == AVERROR_EOF) {
            endOfInput = true;
            // A null packet starts draining: the decoder gives out the frames it still holds, then
            // reports EOF.
            if (videoDecoder)
                avcodec_send_packet(videoDecoder.get(), nullptr);
            if (audioDecoder)
                avcodec_send_packet(audioDecoder.get(), nullptr);
            continue;
        }
        if (err == AVERROR(EAGAIN))
            continue;
        if (err < 0) {
            *error = errorText(err);
            return Result::Error;
        }
        // Packets of other streams find no target and are dropped; an unopened side has index -1,
        // which matches no packet.
        AVCodecContext* target = packet->stream_index == videoIndex ? videoDecoder.get()
                                 : packet->stream_index == audioIndex ? audioDecoder.get()
                                                                      : nullptr;
        if (target)
            avcodec_send_packet(target, packet.get()); // a refused packet is a lost frame, not an end
        av_packet_unref(packet.get());
    }
}

// Seeks to timestamp 0 or earlier, then flushes even if the seek failed. The flush drops frames
// from the old position and lets a drained decoder accept packets again, so this also works after
// End.
bool MediaDecoder::rewind()
{
    if (!input)
        return false;
    const int err = avformat_seek_file(input.get(), -1, INT64_MIN, 0, 0, 0);
    if (videoDecoder)
        avcodec_flush_buffers(videoDecoder.get());
    if (audioDecoder)
        avcodec_flush_buffers(audioDecoder.get());
    endOfInput = videoDrained = audioDrained = false;
    return err >= 0;
}

// Seconds from the start of the stream. With a time base of 1/90000, a start time of 9000 and a
// stamp of 99000, the result is 90000/90000 = 1.0. A frame without any stamp gives 0.
double MediaDecoder::videoSeconds(const AVFrame* frame) const
{
    if (videoIndex < 0)
        return 0;
    const AVStream* stream = input->streams[videoIndex];
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = frame->pts;
    if (pts == AV_NOPTS_VALUE)
        return 0;
    if (stream->start_time != AV_NOPTS_VALUE)
        pts -= stream->start_time;
    return pts * av_q2d(stream->time_base);
}

// The inverse of the frame rate: 25/1 gives 0.04. An unknown rate gives 0, which avoids a division
// by zero.
double MediaDecoder::videoFrameSeconds() const
{
    const AVRational rate = videoFrameRate();
    return rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0;
}

AVRational MediaDecoder::videoFrameRate() const
{
    if (videoIndex < 0)
        return AVRational{0, 1};
    const AVStream* stream = input->streams[videoIndex];
    return stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
}

// Clockwise quarter turns in degrees: 0, 90, 180 or 270.
int MediaDecoder::videoRotation() const
{
    if (videoIndex < 0)
        return 0;
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(input->streams[videoIndex], AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return 0;
    // The matrix turns the picture counterclockwise; players turn it upright
    // to the nearest quarter turn.
    const double ccw = av_display_rotation_get(matrix);
    // A matrix that cannot be inverted has no angle and gives NaN, which must not reach the
    // rounding.
    if (std::isnan(ccw))
        return 0;
    // An angle of 90 gives -1, and the double modulo below turns that into 3, so 270; an angle of
    // -90 gives 1, so 90.
    const int quarter = int(std::lround(-ccw / 90.0));
    return ((quarter % 4) + 4) % 4 * 90;
}

// Zero stands for an unknown length; MOVGrabber then uses the end of the last decoded picture
// instead.
double MediaDecoder::durationSeconds() const
{
    if (!input || input->duration == AV_NOPTS_VALUE || input->duration <= 0)
        return 0;
    return double(input->duration) / AV_TIME_BASE;
}

QString MediaDecoder::videoFormatName() const
{
    if (!videoDecoder)
        return QString();
    // For raw video the codec name says nothing about the pixel layout, so the pixel format name
    // is returned instead.
    if (videoDecoder->codec_id != AV_CODEC_ID_RAWVIDEO)
        return QString::fromUtf8(avcodec_get_name(videoDecoder->codec_id));
    const char* name = av_get_pix_fmt_name(videoDecoder->pix_fmt);
    return name ? QString::fromUtf8(name) : QString("raw");
}
