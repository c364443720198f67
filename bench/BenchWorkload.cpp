/*
 * Supplies what a benchmark run needs around the engine: its options, its movies and overlay
 * pictures, and measurements of what the server recorded. moviesIn() picks the folder and
 * makeMovies() fills it, with one ffmpeg process for each movie not yet there, all running side by
 * side. After a run, serverOffsets() compares the audio and video time stamps of the recording,
 * and distinctPictures() counts the decoded pictures that differ from the one before. Failures are
 * told on stderr or in the result's error text.
 */
#include "bench/BenchWorkload.h"
#include "tests/support/FFprobe.h"
#include "tests/support/NginxRtmpServer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace BenchWorkload {

// `accepted` is a bit mask of the options the calling program takes. An option outside it is
// treated like an unknown one: the usage line, which lists only the accepted options, is printed
// and the result is false. Values read before the bad option are already in `o`.
bool parseOptions(const char* program, int accepted, int argc, char** argv, Options* o)
{
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const QByteArray a = argv[i];
        // An option that needs a value is refused when it comes last. "--hog" may stand alone:
        // "--hog 4" gives 4, while "--hog --record" gives 0 and leaves "--record" for the next
        // round.
        const bool valueFollows = i + 1 < argc;
        // Low numbers are raised, not refused: "--seconds 3" becomes 10. A word that is no number
        // is 0 to atoi() and ends at the same lower limit.
        if (a == "--record" && (accepted & Record))
            o->record = true;
        else if (a == "--smaps" && (accepted & Smaps))
            o->smaps = true;
        else if (a == "--maximized" && (accepted & Maximized))
            o->maximized = true;
        else if (a == "--no-preview" && (accepted & NoPreview))
            o->preview = false;
        else if (a == "--movies" && (accepted & Movies) && valueFollows)
            o->movies = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--seconds" && (accepted & Seconds) && valueFollows)
            o->seconds = std::max(10, atoi(argv[++i]));
        else if (a == "--minutes" && (accepted & Minutes) && valueFollows)
            o->minutes = std::max(1, atoi(argv[++i]));
        else if (a == "--hog" && (accepted & Hog))
            o->hogThreads = (valueFollows && argv[i + 1][0] != '-') ? std::max(0, atoi(argv[++i])) : 0;
        else
            ok = false;
    }
    if (ok)
        return true;
    static const std::pair<int, const char*> usage[] = {
        {Seconds, "[--seconds N]"}, {Minutes, "[--minutes N]"},     {Hog, "[--hog [THREADS]]"},
        {Record, "[--record]"},     {Maximized, "[--maximized]"}, {NoPreview, "[--no-preview]"},
        {Movies, "[--movies DIR]"}, {Smaps, "[--smaps]"},
    };
    std::fprintf(stderr, "usage: %s", program);
    for (const auto& [flag, text] : usage)
        if (accepted & flag)
            std::fprintf(stderr, " %s", text);
    std::fprintf(stderr, "\n");
    return false;
}

bool readyToMeasure()
{
    QLoggingCategory::setFilterRules("default.debug=false\ndefault.info=false");
    // By default a write to a connection the other side has closed would end the process; ignored,
    // it returns an error instead.
    signal(SIGPIPE, SIG_IGN);
    // Qt makes this context with the application object, and only if AA_ShareOpenGLContexts was
    // set before.
    if (!QOpenGLContext::globalShareContext()) {
        std::fprintf(stderr, "no shared OpenGL context (is DISPLAY set?)\n");
        return false;
    }
    return true;
}

QStringList moviesIn(const QString& keptDir, const QString& scratchDir)
{
    // A kept folder saves time on later runs, since makeMovies() skips the movies it finds there.
    const QDir dir(keptDir.isEmpty() ? scratchDir : keptDir);
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir.path()));
        return {};
    }
    return makeMovies(dir);
}

namespace {
// A movie of an ffmpeg test source that moves in every picture, with a tone.
QProcess* startMovie(const QString& path, int index)
{
    // The hue turns all the time, so every part of every picture changes.
    static const char* const pictures[] = {"testsrc2=size=1920x1080:rate=25,hue=H=PI*t/2",
                                           "testsrc=size=1920x1080:rate=25,hue=H=PI*t/2",
                                           "testsrc=size=1920x1080:rate=25,negate,hue=H=-PI*t/2"};
    // Has no parent: the caller owns the process, which is still running on return. The hue
    // expression turns a full circle in 4 seconds, or 100 pictures.
    auto* p = new QProcess;
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Indexes 0, 1 and 2 get tones of 330, 440 and 550 Hz; from index 3 on the pictures repeat but
    // the tone keeps rising.
    p->start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", pictures[index % 3], "-f",
                        "lavfi", "-i", QString("sine=frequency=%1:sample_rate=44100").arg(330 + 110 * index), "-t",
                        QString::number(kMovieSeconds), "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset",
                        "veryfast", "-g", "50", "-pix_fmt", "yuv420p", "-b:v", "6M", "-c:a", "aac", "-ac", "2",
                        "-b:a", "128k", path});
    return p;
}
}

QStringList makeMovies(const QDir& dir)
{
    QStringList movies;
    std::vector<std::unique_ptr<QProcess>> makers;
    for (int i = 0; i < kMovies; ++i) {
        // Named by their content: every picture of each one differs.
        movies << dir.filePath(QString("bench-hue-%1.mp4").arg(i + 1));
        // The size of a missing file is 0, so missing and empty movies are both made anew.
        if (QFileInfo(movies.last()).size() > 0)
            continue;
        if (makers.empty()) {
            std::printf("making %d movies of %d s at 1920x1080 25 fps with sound...\n", kMovies, kMovieSeconds);
            std::fflush(stdout);
        }
        // The temporary name still ends in ".mp4" because ffmpeg picks the container by the
        // extension.
        makers.emplace_back(startMovie(movies.last() + ".part.mp4", i));
    }
    bool made = true;
    for (auto& p : makers) {
        // A loaded machine takes its time; a wait may end early on a signal.
        QElapsedTimer waited;
        waited.start();
        // Up to ten minutes for each process, in slices of a second. The others go on encoding
        // meanwhile, so their own waits are mostly shorter.
        while (p->state() != QProcess::NotRunning && waited.elapsed() < 600000)
            p->waitForFinished(1000);
        // One failure keeps `made` false for the rest, so later parts are not renamed and the next
        // run makes them again.
        made = p->state() == QProcess::NotRunning && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0
               && made;
        // The output path is the last argument startMovie() passes; a new argument must go before
        // it.
        const QString part = p->arguments().last();
        // A movie is only there once it is whole.
        if (made)
            made = QFile::rename(part, part.left(part.size() - int(strlen(".part.mp4"))));
    }
    if (!made) {
        std::fprintf(stderr, "ffmpeg could not make the movies\n");
        return {};
    }
    return movies;
}

QImage lowerThird()
{
    QImage img(1280, 150, QImage::Format_ARGB32_Premultiplied);
    // With alpha 220 of 255 the picture below shows through, so this overlay has to be blended.
    img.fill(QColor(20, 30, 90, 220));
    QPainter p(&img);
    p.setPen(Qt::white);
    QFont font;
    font.setPixelSize(64);
    p.setFont(font);
    p.drawText(img.rect().adjusted(40, 0, 0, 0), Qt::AlignVCenter, "Studio guest - the whole-engine benchmark");
    return img;
}

QImage tickerText()
{
    QImage img(2400, 60, QImage::Format_ARGB32_Premultiplied);
    // The pixels of a new QImage are uninitialised, so it must be filled before drawing.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(Qt::yellow);
    QFont font;
    font.setPixelSize(44);
    p.setFont(font);
    p.drawText(img.rect(), Qt::AlignVCenter, "Breaking: three movies, a logo, a lower third and this ticker go "
                                             "out live at 1920x1080 and 25 pictures a second");
    return img;
}

QImage tickerRibbon()
{
    QImage ribbon(kWidth, 60, QImage::Format_ARGB32_Premultiplied);
    ribbon.fill(QColor(0, 0, 0, 180));
    return ribbon;
}

QString serverRecording(const NginxRtmpServer& server, const QString& stream)
{
    return server.waitForRecording(stream, 30000);
}

ServerOffsets serverOffsets(const QString& recording)
{
    ServerOffsets out;
    if (recording.isEmpty()) {
        out.error = "nginx recorded nothing";
        return out;
    }
    const QJsonObject probe = FFprobe::probeFile(recording, {"-show_packets"}, &out.error);
    const QList<QJsonObject> v = FFprobe::packets(probe, "video"), a = FFprobe::packets(probe, "audio");
    if (v.isEmpty() || a.isEmpty()) {
        // An error text from the probe is more exact and is kept.
        if (out.error.isEmpty())
            out.error = "no audio or no video at the server";
        return out;
    }
    out.ok = true;
    out.videoPackets = v.size();
    out.audioPackets = a.size();
    out.seconds = double(FFprobe::ms(v.last(), "pts_time") - FFprobe::ms(v.first(), "pts_time")) / 1000.0;
    // Positive when the sound starts after the picture: video from 0 ms and audio from 23 ms give
    // 23. endMs has the same sign rule for the last packets.
    out.startMs = FFprobe::ms(a.first(), "pts_time") - FFprobe::ms(v.first(), "pts_time");
    out.endMs = FFprobe::ms(a.last(), "pts_time") - FFprobe::ms(v.last(), "pts_time");
    const QJsonArray packets = probe.value("packets").toArray();
    // Walks the packets in file order and holds each audio packet against the latest video packet
    // before it: video at 40 ms followed by audio at 95 ms gives 55. Audio ahead of the first
    // video packet is left out, which is what -1 marks.
    qint64 lastVideo = -1;
    for (const QJsonValue& p : packets) {
        const QJsonObject o = p.toObject();
        const bool video = o.value("codec_type").toString() == "video";
        const qint64 t = FFprobe::ms(o, "pts_time");
        if (video)
            lastVideo = t;
        else if (lastVideo >= 0)
            out.largestLeadMs = std::max(out.largestLeadMs, std::abs(t - lastVideo));
    }
    return out;
}

DistinctPictures distinctPictures(const QString& recording)
{
    DistinctPictures out;
    if (recording.isEmpty()) {
        out.error = "nginx recorded nothing";
        return out;
    }
    // One line per decoded picture: "stream, dts, pts, duration, size, md5".
    QProcess ff;
    ff.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", recording, "-map", "0:v", "-f", "framemd5", "-"});
    if (!ff.waitForFinished(600000) || ff.exitCode() != 0) {
        out.error = "ffmpeg could not decode the recording: " + QString::fromLocal8Bit(ff.readAllStandardError());
        return out;
    }
    QByteArray previous;
    QSet<qint64> stamps;
    qint64 first = -1, last = -1;
    double timeBase = 0;
    for (const QByteArray& raw : ff.readAllStandardOutput().split('\n')) {
        const QByteArray line = raw.trimmed();
        // The header gives the length of one time stamp tick: "#tb 0: 1/1000" makes it 0.001
        // seconds. Without it the length stays 0 and the result is an error.
        if (line.startsWith("#tb 0:")) {
            const QList<QByteArray> tb = line.mid(6).trimmed().split('/');
            if (tb.size() == 2 && tb[1].toDouble() > 0)
                timeBase = tb[0].toDouble() / tb[1].toDouble();
        }
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> f = line.split(',');
        if (f.size() < 6)
            continue;
        const qint64 pts = f[2].trimmed().toLongLong();
        const QByteArray md5 = f[5].trimmed();
        ++out.frames;
        // Only neighbours are compared: hashes A, A, B, A count as 4 frames and 3 distinct, so a
        // picture that returns later counts again.
        if (md5 != previous)
            ++out.distinct;
        previous = md5;
        stamps.insert(pts);
        if (first < 0)
            first = pts;
        last = pts;
    }
    out.distinctTimestamps = stamps.size();
    // Measured from the first stamp to the last, so the time the last picture stays up is not
    // included: stamps 0 to 2960 at 1/1000 give 2.96 seconds.
    out.seconds = timeBase > 0 && last > first ? double(last - first) * timeBase : 0;
    // A single picture has no length and therefore fails as well.
    out.ok = out.frames > 0 && out.seconds > 0;
    if (!out.ok)
        out.error = "no pictures in the recording";
    return out;
}

} // namespace BenchWorkload
