/*
 * Has ffmpeg encode a synthetic clip, then takes the file apart into parameter sets, audio
 * configuration and timed packets. make() runs the encoder and hands over to read(), which picks
 * one video and one audio stream and copies all it needs before the demuxer closes. A failure at
 * either stage returns false, and the error text is written only if the caller passed a string for
 * it.
 */
#include "tests/support/MediaClip.h"

#include <QProcess>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct InputCloser
{
    // The libav function wants the address of the pointer so that it can null it; here that clears
    // only the parameter.
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct PacketFree
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}

bool MediaClip::make(const QString& dir, int width, int height, double seconds, int bFrames, QString* error)
{
    const QString path = dir + "/clip.mp4";
    QProcess ff;
    ff.setProcessChannelMode(QProcess::MergedChannels);
    // With scene-cut detection off and both key-frame limits at 25, key frames fall on pictures 0,
    // 25, 50 and so on, whatever the content.
    ff.start("ffmpeg", {"-nostdin", "-y", "-loglevel", "error",
                        "-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(width).arg(height),
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                        "-t", QString::number(seconds),
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", QString::number(bFrames),
                        "-c:a", "aac", "-ac", "2", "-ar", "44100", "-b:a", "128k",
                        path});
    if (!ff.waitForFinished(120000) || ff.exitCode() != 0) {
        if (error)
            *error = "ffmpeg: " + QString::fromLocal8Bit(ff.readAll()) + ff.errorString();
        return false;
    }
    return read(path, error);
}

bool MediaClip::read(const QString& path, QString* error)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.toLocal8Bit().constData(), nullptr, nullptr) < 0) {
        if (error)
            *error = "cannot open " + path;
        return false;
    }
    // Ownership starts only here, because a failed open has already freed the context.
    std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        if (error)
            *error = "no stream info in " + path;
        return false;
    }
    const int v = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int a = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (v < 0 || a < 0) {
        if (error)
            *error = "clip without video or audio";
        return false;
    }
    // avcC: version, profile, compatibility, level, length size, SPS count...
    const AVCodecParameters* vp = input->streams[v]->codecpar;
    const QByteArray avcc(reinterpret_cast<const char*>(vp->extradata), vp->extradata_size);
    if (avcc.size() < 8 || avcc.at(0) != 1) {
        if (error)
            *error = "video extradata is not an avcC record";
        return false;
    }
    // The 16-bit big-endian SPS length is at byte 6 and its data at byte 8. For an SPS of 24
    // bytes, i becomes 6 + 2 + 24 + 1 = 33, where the last 1 steps over the PPS count, so the PPS
    // length is read at 33. Only the first SPS and PPS are taken.
    int i = 6;
    const int spsLen = (uchar(avcc.at(i)) << 8) | uchar(avcc.at(i + 1));
    sps = avcc.mid(i + 2, spsLen);
    i += 2 + spsLen + 1;
    const int ppsLen = (uchar(avcc.at(i)) << 8) | uchar(avcc.at(i + 1));
    pps = avcc.mid(i + 2, ppsLen);
    const AVCodecParameters* ap = input->streams[a]->codecpar;
    audioConfig = QByteArray(reinterpret_cast<const char*>(ap->extradata), ap->extradata_size);

    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    qint64 firstDts[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    const AVRational ms{1, 1000};
    packets.clear();
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == v || pkt->stream_index == a) {
            const bool isVideo = pkt->stream_index == v;
            const AVRational tb = input->streams[pkt->stream_index]->time_base;
            Packet p;
            p.video = isVideo;
            p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            // Converts from the stream's time base to milliseconds: in a time base of 1/12800, a
            // stamp of 512 becomes 40.
            p.dtsMs = av_rescale_q(pkt->dts, tb, ms);
            p.ptsMs = av_rescale_q(pkt->pts, tb, ms);
            qint64& first = firstDts[isVideo ? 0 : 1];
            if (first == AV_NOPTS_VALUE)
                first = p.dtsMs;
            // A deep copy, because the unref below gives up the packet's buffer.
            p.data = QByteArray(reinterpret_cast<const char*>(pkt->data), pkt->size);
            packets.append(p);
        }
        av_packet_unref(pkt.get());
    }
    // Time stamps from 0, as the session counts them; B-frames keep their
    // composition offset pts - dts.
    const qint64 origin = qMin(firstDts[0], firstDts[1]);
    for (Packet& p : packets) {
        p.dtsMs -= origin;
        p.ptsMs -= origin;
    }
    return true;
}

int MediaClip::videoCount() const
{
    int n = 0;
    for (const Packet& p : packets)
        n += p.video;
    return n;
}

int MediaClip::audioCount() const
{
    // read() keeps packets of just the two chosen streams, so those that are not video are audio.
    return packets.size() - videoCount();
}
