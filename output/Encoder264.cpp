/*
 * Encodes pictures to H.264 on a worker thread of its own, through VAAPI when that opens and
 * through libx264 otherwise. Callers put converted pictures into a bounded queue; run() takes them
 * out, submits them to the codec and drains its packets, which go either to a packet sink or,
 * wrapped for FLV, out through newOutData. The lock guards the queue, the error text and the
 * accepting and finishing flags, while the codec context belongs to the worker from the end of
 * open() until it is joined. finish() encodes what is queued, whereas stop() throws it away.
 */
#include "output/Encoder264.h"
#include "output/AnnexB.h"
#include "output/EncoderLog.h"
#include "output/FlvPacker.h"
#include "output/RtmpChunker.h"
#include "platform/FFmpegLog.h"

#include <pthread.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kFrameRate = 25;
constexpr int kKeyFrameSeconds = 2;
// Frame threads, not slices. Six slice threads hold a 1080p25 picture for
// ~65 ms where four frame threads hold it ~200 ms, but on a busy machine
// every slice thread must get a core within each picture's 40 ms, and
// pictures were lost; frame threads ride out the same load. Three, not
// four: each frame thread delays the output by a picture (40 ms) and holds
// ~15 MB at 1080p, and a fourth bought no fewer lost pictures.
constexpr int kX264Threads = 3;
constexpr bool kX264Sliced = false;

struct DictFree
{
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// Opens the codec on a thread called `name`: x264 starts its worker threads
// inside the open and they take their creator's name, as it sets none.
int openNamed(AVCodecContext* ctx, const AVCodec* codec, AVDictionary** options, const char* name)
{
    int err = 0;
    std::thread opener([&] {
        pthread_setname_np(pthread_self(), name);
        err = avcodec_open2(ctx, codec, options);
    });
    // The join comes before the return because the thread writes err and uses the other arguments
    // by reference.
    opener.join();
    return err;
}

}

Encoder264::Encoder264(QObject* parent) : QObject(parent)
{
}

Encoder264::~Encoder264()
{
    stop();
}

void Encoder264::setCommon(const AVCodec* codec, int64_t bitsPerSecond)
{
    ctx.reset(avcodec_alloc_context3(codec));
    ctx->width = width;
    ctx->height = height;
    // Time stamps are handed in as milliseconds, so one tick is 1/1000 s and the frame rate is
    // given separately.
    ctx->time_base = AVRational{1, 1000};
    ctx->framerate = AVRational{kFrameRate, 1};
    // 25 pictures a second for 2 seconds gives a key frame at least every 50 pictures.
    ctx->gop_size = kFrameRate * kKeyFrameSeconds;
    // No reordering: decode order is presentation order.
    ctx->max_b_frames = 0;
    ctx->bit_rate = bitsPerSecond;
    // A peak rate equal to the average, with a buffer of one second's worth of bits, holds the
    // stream to a constant rate.
    ctx->rc_max_rate = ctx->bit_rate;
    ctx->rc_buffer_size = int(ctx->bit_rate);
    // libyuv's BGRA conversion gives BT.601 studio range.
    ctx->colorspace = AVCOL_SPC_SMPTE170M;
    ctx->color_range = AVCOL_RANGE_MPEG;
}

// Returns false without an open context whenever any step fails, so that open() can go on to
// libx264.
bool Encoder264::openVaapi(int64_t bitsPerSecond)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
    if (!codec)
        return false;
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0)
        return false;
    hwDevice.reset(device);

    AVBufferRefPtr frames(av_hwframe_ctx_alloc(hwDevice.get()));
    int err = frames ? 0 : AVERROR(ENOMEM);
    if (frames) {
        auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
        fc->format = AV_PIX_FMT_VAAPI;
        fc->sw_format = AV_PIX_FMT_NV12;
        fc->width = width;
        fc->height = height;
        fc->initial_pool_size = 8;
        err = av_hwframe_ctx_init(frames.get());
    }
    if (err >= 0) {
        setCommon(codec, bitsPerSecond);
        ctx->pix_fmt = AV_PIX_FMT_VAAPI;
        // The context takes its own reference to the frame pool, so the local one may go at the
        // end of this function.
        ctx->hw_frames_ctx = av_buffer_ref(frames.get());
        // Parameter sets stay in the stream (no global header); the sequence
        // header is read from the first key frame.
        AVDictionary* raw = nullptr;
        av_dict_set(&raw, "rc_mode", "CBR", 0);
        err = openNamed(ctx.get(), codec, &raw, codecThreadName);
        // avcodec_open2 leaves the options it did not use in the dictionary, and these are freed
        // here whether or not the open worked.
        std::unique_ptr<AVDictionary, DictFree> left(raw);
    }
    if (err < 0) {
        enc_debug("VAAPI NOT USED: " + enc_av_error(err));
        ctx.reset();
        hwDevice.reset();
        return false;
    }
    return true;
}

bool Encoder264::openX264(int64_t bitsPerSecond)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        enc_debug("ERROR CREATE: no libx264 encoder");
        return false;
    }
    setCommon(codec, bitsPerSecond);
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Parameter sets only in the extradata: they go out once, as the sequence header.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A positive x264Threads replaces both defaults together; at 0 or below, x264Sliced is ignored
    // as well.
    const bool sliced = x264Threads > 0 ? x264Sliced : kX264Sliced;
    ctx->thread_count = x264Threads > 0 ? x264Threads : kX264Threads;
    ctx->thread_type = sliced ? FF_THREAD_SLICE : FF_THREAD_FRAME;

    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "preset", "veryfast", 0);
    av_dict_set(&raw, "tune", "zerolatency", 0);
    av_dict_set(&raw, "nal-hrd", "cbr", 0);
    av_dict_set(&raw, "x264-params", sliced ? "sliced-threads=1" : "sliced-threads=0", 0);
    const int err = openNamed(ctx.get(), codec, &raw, codecThreadName);
    std::unique_ptr<AVDictionary, DictFree> left(raw);
    if (err < 0) {
        enc_debug("ERROR CREATE: " + enc_av_error(err));
        ctx.reset();
        return false;
    }
    // An option still in the dictionary after the open was not recognised by the encoder, so this
    // reports that the low-latency tuning did not take effect.
    if (av_dict_get(left.get(), "tune", nullptr, 0))
        enc_debug("ERROR 0");
    return true;
}

bool Encoder264::InitEncoder(int w, int h, int kbps)
{
    // A kilobit counts as 1024 bits here: 2500 becomes 2,560,000 bits per second. Widening before
    // the multiplication keeps large rates from overflowing an int.
    return open(w, h, int64_t(kbps) * 1024, nullptr);
}

bool Encoder264::InitEncoderForFile(int w, int h, int64_t bitsPerSecond, PacketSink sink)
{
    return open(w, h, bitsPerSecond, std::move(sink));
}

bool Encoder264::open(int w, int h, int64_t bitsPerSecond, PacketSink sink)
{
    // A worker that has ended by itself, after fail() for example, is still joinable, and
    // assigning a new std::thread over it would terminate the program.
    if (ctx || thread.joinable())
        stop();
    FFmpegLog::install();
    packetSink = std::move(sink);
    // Linux limits a thread name to 15 characters and refuses longer ones, so these have to stay
    // short.
    threadName = packetSink ? "zv-rec-h264" : "zv-live-h264";
    codecThreadName = packetSink ? "zv-rec-x264" : "zv-live-x264";
    const int kbps = int(bitsPerSecond / 1024);
    width = w;
    height = h;
    bitrate = kbps;
    headerDue = true;
    previousMs = 0;
    dropped = 0;
    encoded = 0;
    {
        std::lock_guard<std::mutex> l(lock);
        error.clear();
        finishing = false;
    }

    swFrame.reset(av_frame_alloc());
    hwFrame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    hardware = openVaapi(bitsPerSecond);
    const bool opened = hardware || openX264(bitsPerSecond);
    if (opened && ctx->max_b_frames > 0)
        enc_debug("ERROR 20");
    if (!packetSink) {
        enc_log(hardware ? QStringLiteral("LIVE hardware encoding - TRUE")
                         : QStringLiteral("WARN: LIVE hardware encoding - FALSE"));
        enc_debug(QStringLiteral("BITRATE: %1").arg(kbps));
        enc_log(QStringLiteral("Video bitrate setup - %1 (%2)").arg(opened ? "OK" : "FALSE").arg(kbps));
    }
    if (!opened) {
        fail(QStringLiteral("ERROR CREATE"));
        return false;
    }

    outBuf.reset(new uint8_t[kBufferSize]);
    workBuf.reset(new uint8_t[kBufferSize]);

    std::lock_guard<std::mutex> l(lock);
    // Set before the thread starts, since run() returns as soon as it finds accepting false. The
    // lock keeps the worker from looking at the queue until open() is done.
    accepting = true;
    thread = std::thread([this] { run(); });
    // Named before anyone can see it, not only once it first runs.
    pthread_setname_np(thread.native_handle(), threadName);
    return true;
}

// Each picture is queued with the time of the call before it, and the first call only records its
// time. With calls at 40, 80 and 120 ms, the second picture is stamped 40 and the third 80. A
// previousMs of 0 stands for no earlier call.
void Encoder264::EncodeFrame(PixelBuffer* buffer, unsigned long long ms, uint64_t pictureId)
{
    if (!buffer)
        return;
    const unsigned long long current = ms;
    if (previousMs != 0)
        enqueue(buffer, int64_t(previousMs), pictureId);
    previousMs = current;
}

// Unlike EncodeFrame(), this uses the given time as it is, 0 included, and the first picture is
// queued too.
void Encoder264::encodeAt(PixelBuffer* buffer, int64_t ms, uint64_t pictureId)
{
    if (buffer)
        enqueue(buffer, ms, pictureId);
}

void Encoder264::enqueue(PixelBuffer* buffer, int64_t pts, uint64_t pictureId)
{
    std::unique_lock<std::mutex> l(lock);
    if (!accepting || finishing)
        return;
    const int format = hardware ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    // The conversion is done without the lock, so the worker can go on taking pictures meanwhile.
    // The flags are checked again afterwards because stop(), finish() or fail() may have run in
    // between.
    l.unlock();
    Picture picture{YuvConversionCache::instance().claim(buffer, pictureId, format), pts};
    Picture old;
    l.lock();
    if (!accepting || finishing)
        return;
    // When the encoder falls behind, the oldest waiting picture gives way to the new one, so the
    // delay stays bounded and the caller is never made to wait for room.
    if (int(queue.size()) >= kQueueDepth) {
        old = std::move(queue.front());
        queue.pop_front();
        ++dropped;
    }
    queue.push_back(std::move(picture));
    wake.notify_one();
}

// The worker is joined before stop() is called: stop() clears accepting, which would make run()
// return at once and lose the queued pictures and those still inside the encoder.
void Encoder264::finish()
{
    {
        std::lock_guard<std::mutex> l(lock);
        finishing = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    stop();
}

// Works only between a successful open() and stop(), as the context is gone after that.
bool Encoder264::copyParameters(AVCodecParameters* par) const
{
    return ctx && avcodec_parameters_from_context(par, ctx.get()) >= 0;
}

// Harmless to call again, as the destructor does after finish(). The context and frames are
// released only after the join, because the worker uses them without the lock.
void Encoder264::stop()
{
    enc_debug("Encoder264 stop");
    std::deque<Picture> dropping;
    {
        std::lock_guard<std::mutex> l(lock);
        accepting = false;
        // Swapping the queue out lets the pictures be released after the lock is given up.
        dropping.swap(queue);
    }
    dropping.clear();
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    if (ctx) {
        enc_debug("release enc264-session");
        ctx.reset();
    }
    hwFrame.reset();
    swFrame.reset();
    hwDevice.reset();
}

QString Encoder264::errorText() const
{
    std::lock_guard<std::mutex> l(lock);
    return error;
}

// Runs on the worker as well as in open(), so it must not join the thread; that is left to stop().
// The text stays readable through errorText() until the next open().
void Encoder264::fail(const QString& reason)
{
    enc_log(reason);
    // Declared before the guard, so it is destroyed after it and the pictures are released without
    // the lock.
    std::deque<Picture> dropping;
    std::lock_guard<std::mutex> l(lock);
    error = reason;
    accepting = false;
    dropping.swap(queue);
}

void Encoder264::setX264Threads(int count, bool sliced)
{
    x264Threads = count;
    x264Sliced = sliced;
}

void Encoder264::run()
{
    pthread_setname_np(pthread_self(), threadName);
    for (;;) {
        Picture picture;
        {
            std::unique_lock<std::mutex> l(lock);
            // Once awake, a cleared accepting wins over everything and ends the thread. An empty
            // queue can then only mean that finishing is set, so the encoder is flushed; otherwise
            // the next picture is taken, even while finishing.
            wake.wait(l, [this] { return !accepting || finishing || !queue.empty(); });
            if (!accepting)
                return;
            if (queue.empty()) {
                // flush() may end in fail(), which takes this same non-recursive lock, so holding
                // it here would deadlock.
                l.unlock();
                flush();
                return;
            }
            picture = std::move(queue.front());
            queue.pop_front();
        }
        if (!submit(picture) || !drainPackets())
            return;
    }
}

// Returns false only when the stream cannot go on, with fail() already called. A picture that is
// merely skipped returns true, and the worker carries on.
bool Encoder264::submit(Picture& picture)
{
    if (picture.claim.width() != width || picture.claim.height() != height) {
        // A picture of another size cannot go into this stream.
        enc_debug(QStringLiteral("SKIP PICTURE %1x%2").arg(picture.claim.width()).arg(picture.claim.height()));
        return true;
    }
    const AVFrame* planes = picture.claim.planes();
    if (!planes) {
        fail(QStringLiteral("ERROR: NO PICTURE BUFFER"));
        return false;
    }
    AVFrame* f = swFrame.get();
    av_frame_unref(f);
    int err = av_frame_ref(f, planes);
    // The planes are shared: this stream's time stamp goes on its own reference.
    picture.claim = YuvConversionCache::Claim();
    if (err < 0) {
        fail("ERROR: ENCODE (" + enc_av_error(err) + ")");
        return false;
    }

    AVFrame* in = f;
    if (hardware) {
        // The surface of the picture before is given back to the pool first, then a free one is
        // taken and the NV12 planes are uploaded into it.
        av_frame_unref(hwFrame.get());
        err = av_hwframe_get_buffer(ctx->hw_frames_ctx, hwFrame.get(), 0);
        if (err >= 0)
            err = av_hwframe_transfer_data(hwFrame.get(), f, 0);
        if (err < 0) {
            fail("ERROR: UPLOAD (" + enc_av_error(err) + ")");
            return false;
        }
        in = hwFrame.get();
    }
    in->pts = picture.pts;
    err = avcodec_send_frame(ctx.get(), in);
    av_frame_unref(f);
    // EAGAIN asks for output to be read first, which run() does next through drainPackets(), so it
    // does not end the stream.
    if (err < 0 && err != AVERROR(EAGAIN)) {
        fail("ERROR: ENCODE (" + enc_av_error(err) + ")");
        return false;
    }
    return true;
}

void Encoder264::flush()
{
    // A null frame tells the codec that no more input follows. It then gives out the pictures its
    // frame threads still hold and accepts nothing further.
    const int err = avcodec_send_frame(ctx.get(), nullptr);
    if (err < 0) {
        fail("ERROR: ENCODE (" + enc_av_error(err) + ")");
        return;
    }
    drainPackets();
}

bool Encoder264::drainPackets()
{
    for (;;) {
        const int err = avcodec_receive_packet(ctx.get(), packet.get());
        // EAGAIN means that the codec wants another picture, AVERROR_EOF that a flush is complete;
        // both end the draining normally.
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return true;
        if (err < 0) {
            fail("ERROR: ENCODE (" + enc_av_error(err) + ")");
            return false;
        }
        onEncodeData(packet.get());
        av_packet_unref(packet.get());
    }
}

void Encoder264::onEncodeData(AVPacket* pkt)
{
    if (packetSink) {
        ++encoded;
        // The packet is unreferenced as soon as this returns, so a sink that needs the data later
        // must take its own reference or copy.
        packetSink(pkt);
        return;
    }
    if (headerDue) {
        // Cleared before the first picture is sent, so the sequence header goes ahead of it and at
        // most once per open().
        headerDue = false;
        sendInitData(pkt);
    }
    if (pkt->size <= 0)
        enc_debug("STRANGE ----------------------------");
    const bool key = pkt->flags & AV_PKT_FLAG_KEY;
    const int64_t offset = pkt->pts - pkt->dts;
    // Both buffers are the same size and outBuf must also take the FLV header in front of this
    // data, hence the smaller limit.
    const int n = annexb_to_avcc(pkt->data, pkt->size, workBuf.get(), kBufferSize - 5);
    if (n < 0) {
        enc_log(QStringLiteral("ERROR: ENCODED PICTURE TOO BIG (%1)").arg(pkt->size));
        return;
    }
    int len = 0;
    flv_pack_video(key, int32_t(offset), workBuf.get(), n, outBuf.get(), &len);
    ++encoded;
    // Emitted on the worker thread. The next packet overwrites outBuf, so a receiver that keeps
    // the data has to copy it before then.
    emit newOutData(outBuf.get(), len, uint64_t(pkt->dts));
}

void Encoder264::sendInitData(const AVPacket* pkt)
{
    const uint8_t* sps = nullptr;
    const uint8_t* pps = nullptr;
    int spsLen = 0;
    int ppsLen = 0;
    // libx264 puts the parameter sets in the extradata, while the VAAPI path may have them only in
    // the first key frame, so the packet is searched second.
    const bool found =
        (ctx->extradata && annexb_parameter_sets(ctx->extradata, ctx->extradata_size, &sps, &spsLen, &pps, &ppsLen))
        || annexb_parameter_sets(pkt->data, pkt->size, &sps, &spsLen, &pps, &ppsLen);
    if (!found) {
        enc_log("ERROR: NO SPS/PPS");
        return;
    }
    enc_debug(QStringLiteral("SPS TYPE: %1 (%2 bytes)").arg(sps[0] & 0x1F).arg(spsLen));
    enc_debug(QStringLiteral("PPS TYPE: %1 (%2 bytes)").arg(pps[0] & 0x1F).arg(ppsLen));
    int vedLen = 0;
    // Each wrapping step reads one buffer and writes the other, ending in outBuf. The sets
    // themselves point into the extradata or the packet, so nothing here overwrites them.
    create_ved(sps, spsLen, pps, ppsLen, outBuf.get(), &vedLen);
    int bodyLen = 0;
    flv_pack_ved(outBuf.get(), vedLen, workBuf.get(), &bodyLen);
    int msgLen = 0;
    rtmp_packet_12(workBuf.get(), bodyLen, 0, 9, outBuf.get(), &msgLen);
    emit newOutData(outBuf.get(), msgLen, 0);
}
