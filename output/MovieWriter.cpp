/*
 * Queues encoded packets from any thread and muxes them into the file on one writer thread. The
 * calls go in order: create, addStream for each stream, start, write as often as needed, then
 * finish, or abandon if start never succeeded. write and run meet at the queue under lock, and the
 * file is written outside it, so a slow disk doesn't hold up the callers. Once the writer thread
 * runs, fmt is left to it until finish has joined it. A write error ends the thread, and write
 * then refuses packets.
 */
#include "output/MovieWriter.h"
#include "output/EncoderLog.h"
#include "platform/FFmpegLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace {

// Creates the file only if nothing is there yet, so that two recordings
// started within the same second never share a name.
int claim(const QString& name)
{
    const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0 ? 0 : errno;
}

}

void OutputContextClose::operator()(AVFormatContext* c) const
{
    if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE))
        avio_closep(&c->pb);
    avformat_free_context(c);
}

MovieWriter::MovieWriter(Log log) : log(std::move(log))
{
}

MovieWriter::~MovieWriter()
{
    if (started)
        finish();
}

bool MovieWriter::create(const QString& wanted)
{
    FFmpegLog::install();
    const QFileInfo info(wanted);
    const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    const QString stem = info.dir().filePath(info.completeBaseName());
    QString name = wanted;
    int err = claim(name);
    // Only a taken name is tried again, up to _999; another error ends the search. show.1.mov
    // becomes show.1_2.mov, since only the last suffix is split off.
    for (int n = 2; err == EEXIST && n < 1000; ++n) {
        name = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(suffix);
        err = claim(name);
    }
    if (err != 0)
        return fail(QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(strerror(err)), wanted));
    path = name;

    AVFormatContext* raw = nullptr;
    const QByteArray file = QFile::encodeName(path);
    int ret = avformat_alloc_output_context2(&raw, nullptr, "mov", file.constData());
    fmt.reset(raw);
    if (ret >= 0)
        ret = avio_open(&fmt->pb, file.constData(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        // Otherwise the empty file claimed above would be left behind.
        abandon();
        return fail(QStringLiteral("%1 (%2)").arg(enc_av_error(ret), path));
    }
    return true;
}

int MovieWriter::addStream(const AVCodecParameters* par, AVRational timeBase)
{
    AVStream* st = fmt ? avformat_new_stream(fmt.get(), nullptr) : nullptr;
    if (!st || avcodec_parameters_copy(st->codecpar, par) < 0)
        return -1;
    // The muxer picks the QuickTime sample entry ("avc1", "mp4a").
    st->codecpar->codec_tag = 0;
    st->time_base = timeBase;
    // Kept because writing the header may change st->time_base; run converts from this one. Its
    // position equals the stream's index.
    timeBases.push_back(timeBase);
    return st->index;
}

bool MovieWriter::start()
{
    if (!fmt)
        return fail("no movie");
    // The first moov waits for the first fragment, so the H.264 parameter
    // sets can come from the first key frame when the encoder keeps them in band.
    int ret = av_opt_set(fmt->priv_data, "movflags", "+empty_moov+delay_moov+default_base_moof", 0);
    if (ret >= 0)
        ret = av_opt_set_int(fmt->priv_data, "frag_duration", 1000000, 0);
    // Each fragment reaches the file as soon as it is cut.
    fmt->flush_packets = 1;
    if (ret >= 0)
        ret = avformat_write_header(fmt.get(), nullptr);
    if (ret < 0)
        return fail(enc_av_error(ret));
    started = true;
    thread = std::thread([this] { run(); });
    return true;
}

bool MovieWriter::write(int stream, const AVPacket* packet)
{
    std::lock_guard<std::mutex> l(lock);
    if (!started || ending || failed || int(queue.size()) >= kQueueLimit || stream < 0
        || stream >= int(timeBases.size()))
        return false;
    // The clone is a packet of its own, so the caller may unref the original at once.
    AVPacketPtr copy(av_packet_clone(packet));
    if (!copy)
        return false;
    copy->stream_index = stream;
    queue.push_back(std::move(copy));
    wake.notify_one();
    return true;
}

void MovieWriter::run()
{
    pthread_setname_np(pthread_self(), "zv-movie-write");
    for (;;) {
        AVPacketPtr p;
        {
            std::unique_lock<std::mutex> l(lock);
            wake.wait(l, [this] { return ending || !queue.empty(); });
            // ending alone doesn't stop the loop: packets still queued are written first, and the
            // thread leaves once the queue is empty.
            if (queue.empty() || failed)
                return;
            p = std::move(queue.front());
            queue.pop_front();
        }
        AVStream* st = fmt->streams[p->stream_index];
        av_packet_rescale_ts(p.get(), timeBases[size_t(p->stream_index)], st->time_base);
        // Takes over the packet's reference, so p is left to free only the empty packet.
        const int ret = av_interleaved_write_frame(fmt.get(), p.get());
        if (ret < 0) {
            std::lock_guard<std::mutex> l(lock);
            failed = true;
            why = enc_av_error(ret);
            queue.clear();
            // The callback runs with lock held, so it must not call write or error, which take the
            // same lock.
            log(QStringLiteral("REC: write failed (%1)").arg(why));
            return;
        }
    }
}

bool MovieWriter::finish()
{
    if (!started)
        return false;
    {
        std::lock_guard<std::mutex> l(lock);
        ending = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    started = false;
    bool ok = !failed;
    const int ret = av_write_trailer(fmt.get());
    if (ret < 0)
        ok = fail(enc_av_error(ret));
    // Closed here rather than left to the deleter so that an error on closing is reported. The
    // pointer becomes null, so fmt.reset() doesn't close it again, and an earlier failure keeps
    // its own reason.
    if (fmt->pb) {
        const int closed = avio_closep(&fmt->pb);
        if (closed < 0 && ok)
            ok = fail(enc_av_error(closed));
    }
    fmt.reset();
    return ok;
}

void MovieWriter::abandon()
{
    // Closes the file before it is removed. path stays set after finish, so calling this then
    // would delete the finished movie.
    fmt.reset();
    if (!path.isEmpty())
        QFile::remove(path);
}

QString MovieWriter::error() const
{
    std::lock_guard<std::mutex> l(lock);
    return why;
}

bool MovieWriter::fail(const QString& reason)
{
    std::lock_guard<std::mutex> l(lock);
    why = reason;
    return false;
}
