// What looping movie sources cost on their own: resident memory per source,
// decoders opened and threads started per minute. Makes its 1080p25 movies
// with sound by ffmpeg, plays them looped and takes their pictures and sound
// at the clocks' pace (without GL: the picture is only handed to the source).
//
//   bench_movie_sources [--sources N] [--seconds S] [--file-seconds F]
#include "app/StartUp.h"
#include "sources/AVSource.h"
#include "sources/MOVGrabber.h"
#include "sources/MediaDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Reads one number from a line such as "VmRSS:   123456 kB", giving 123456. Returns -1 if the file
// can't be opened or has no such line.
qint64 statusKb(const char* key)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Thread ids as a set, so that two samples can be subtracted to find the new ones.
QSet<QString> taskIds()
{
    const QStringList ids = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

// The fallback covers only a missing option or value; text that isn't a number gives 0.
int argValue(const QStringList& args, const QString& name, int fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

// Each movie gets its own tone: 300, 400 and 500 Hz for the first three. Failing to end within 300
// seconds counts as failure, like a bad exit code.
bool makeMovie(const QString& path, int seconds, int index)
{
    QProcess ff;
    ff.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                        QString("testsrc2=size=1920x1080:rate=25:duration=%1").arg(seconds), "-f", "lavfi", "-i",
                        QString("sine=frequency=%1:sample_rate=48000:duration=%2").arg(300 + 100 * index).arg(seconds),
                        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                        path});
    return ff.waitForFinished(300000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    prepareProcess(); // the program's allocator settings
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int sources = argValue(args, "--sources", 3);
    const int seconds = argValue(args, "--seconds", 120);
    const int fileSeconds = argValue(args, "--file-seconds", 20);

    QTemporaryDir dir;
    std::vector<QString> paths;
    for (int i = 0; i < sources; ++i) {
        paths.push_back(dir.filePath(QString("movie%1.mp4").arg(i)));
        if (!makeMovie(paths.back(), fileSeconds, i)) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(paths.back()));
            return 1;
        }
    }

    // Taken after the movies are made, so that running ffmpeg doesn't count towards the sources'
    // memory.
    const qint64 baseKb = statusKb("VmRSS:");
    // The decoder counter covers the whole process, so only its growth from here is reported.
    const unsigned long long decodersBefore = MediaDecoder::decodersOpened();
    std::vector<std::unique_ptr<AVSource>> made;
    for (const QString& path : paths) {
        made.emplace_back(new AVSource("VIDEO", path));
        made.back()->loop = true;
        made.back()->play();
    }

    // Threads that play() has already started belong to the start count and not to the threads
    // started later.
    QSet<QString> seen = taskIds();
    const int threadsAtStart = seen.size();
    int threadsStarted = 0;
    int threadsMin = threadsAtStart;
    int threadsMax = threadsAtStart;
    qint64 peakKb = 0;
    qint64 steadyKb = 0;

    QElapsedTimer clock;
    clock.start();
    QTimer video;
    video.setTimerType(Qt::PreciseTimer);
    // Every 40 ms, the pace of 25 fps, each source is asked for its picture. One without a player
    // yet is passed over.
    QObject::connect(&video, &QTimer::timeout, [&] {
        for (auto& s : made)
            if (const auto p = s->moviePlayer()) {
                int w = 0;
                int h = 0;
                p->drawTexture(&w, &h);
            }
    });
    QTimer audio;
    audio.setTimerType(Qt::PreciseTimer);
    QObject::connect(&audio, &QTimer::timeout, [&] {
        for (auto& s : made) {
            unsigned int* chunk = nullptr;
            // Only a chunk that was really read is given back.
            if (s->readAudioChunk(&chunk))
                s->releaseAudioChunk();
        }
    });
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        const QSet<QString> now = taskIds();
        // seen keeps every id met so far: with 1, 2 and 3 seen and 1, 3 and 4 running, one thread
        // was started. A thread that lives and dies between two samples, 100 ms apart, is missed.
        threadsStarted += (now - seen).size();
        seen += now;
        threadsMin = std::min(threadsMin, now.size());
        threadsMax = std::max(threadsMax, now.size());
        const qint64 rss = statusKb("VmRSS:");
        peakKb = std::max(peakKb, rss);
        // Only the second half counts, from 60 s on in a run of 120 s, so memory used while
        // starting up stays out of the steady figure.
        if (clock.elapsed() > seconds * 1000 / 2)
            steadyKb = std::max(steadyKb, rss);
        if (clock.elapsed() >= seconds * 1000)
            app.quit();
    });
    video.start(40);
    audio.start(20);
    sample.start(100);
    app.exec();

    // The event loop has ended, so no timer callback can touch a source while it shuts down.
    for (auto& s : made)
        s->shutdown();
    const double minutes = clock.elapsed() / 60000.0;
    const unsigned long long decoders = MediaDecoder::decodersOpened() - decodersBefore;
    std::printf("sources %d, %d s, files of %d s (about %d loops each)\n", sources, seconds, fileSeconds,
                seconds / std::max(1, fileSeconds));
    std::printf("RSS before sources %lld MB, peak %lld MB, steady (second half) %lld MB\n", baseKb / 1024,
                peakKb / 1024, steadyKb / 1024);
    std::printf("per source: peak %.1f MB, steady %.1f MB\n", double(peakKb - baseKb) / 1024 / sources,
                double(steadyKb - baseKb) / 1024 / sources);
    // Two decoders per source are taken off as the first opens: with 3 sources, 36 opened and 2
    // minutes, (36 - 6) / 2 = 15 per minute.
    std::printf("decoders opened %llu (%.1f per minute after the first opens)\n", decoders,
                (decoders - 2.0 * sources) / minutes);
    std::printf("threads: %d at start, %d-%d while playing, %d started (%.1f per minute)\n", threadsAtStart,
                threadsMin, threadsMax, threadsStarted, threadsStarted / minutes);
    return 0;
}
