// The whole engine on its real clocks: three looping 1080p25 movies with
// sound (made by ffmpeg at start) in a three-slot scene over the built-in
// background, with a logo, a lower third and scrolling text, sent live at
// 1920x1080 to nginx-rtmp on loopback and, with --record, recorded to a
// movie as well. Prints what an operator would want to know of the engine's
// health: delivered pictures, skipped ticks, drops, CPU, memory, latency to
// the send list and the sound/picture offset nginx received. Run by hand
// under an X server (software GL):
//     . scripts/test-services.sh && zv_start_services && build/bin/bench_engine [--seconds N] [--record]
// (--movies DIR keeps the movies there for the next run; --smaps lists every
// mapping's resident memory).
#include "app/EngineSetup.h"
#include "app/StartUp.h"
#include "core/EngineFactory.h"
#include "core/EngineFigures.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "sources/AVSource.h"
#include "tests/support/EventWait.h"
#include "tests/support/FFprobe.h"
#include "tests/support/NginxRtmpServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kVideoKbps = 4000;
constexpr int kAudioKbps = 128;
constexpr int kMovies = 3;
constexpr int kMovieSeconds = 20;
const char* const kStreamName = "bench";

struct Options
{
    int seconds = 120;
    bool record = false;
    bool smaps = false;
    QString movies; // where the movies are kept between runs
};

bool parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--record")
            o->record = true;
        else if (a == "--smaps")
            o->smaps = true;
        else if (a == "--movies" && i + 1 < argc)
            o->movies = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            o->seconds = std::max(10, atoi(argv[++i]));
        else
            return false;
    }
    return true;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

double processCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

qint64 statusKb(const QByteArray& key)
{
    for (const QByteArray& line : readAll("/proc/self/status").split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// CPU seconds of this process's threads by name, digits taken out so that
// numbered pools ("llvmpipe-3") count as one.
QHash<QByteArray, double> threadCpuByName(QHash<QByteArray, int>* counts = nullptr)
{
    QHash<QByteArray, double> out;
    const QDir tasks("/proc/self/task");
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = readAll(tasks.filePath(tid + "/stat"));
        const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        QByteArray name;
        for (char c : stat.mid(open + 1, close - open - 1))
            if (c < '0' || c > '9')
                name += c;
        const QList<QByteArray> f = stat.mid(close + 2).split(' ');
        if (f.size() > 13)
            out[name] += double(f[11].toULongLong() + f[12].toULongLong()) / tick;
        if (counts)
            ++(*counts)[name];
    }
    return out;
}

// Resident kB per mapping name (the file, or "[anon]", "[heap]", "[stack]").
QHash<QByteArray, qint64> residentByMapping()
{
    QHash<QByteArray, qint64> out;
    QByteArray current;
    for (const QByteArray& line : readAll("/proc/self/smaps").split('\n')) {
        const int space = line.indexOf(' ');
        const int dash = line.indexOf('-');
        if (space > 0 && dash > 0 && dash < space && !line.left(space).contains(':')) {
            // "start-end perms offset dev inode [name]"
            const QList<QByteArray> f = line.simplified().split(' ');
            current = f.size() > 5 ? f.mid(5).join(' ') : QByteArray("[anon]");
        } else if (line.startsWith("Rss:")) {
            out[current] += line.mid(4).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return out;
}

// glibc's arenas: how many, and the bytes they hold that nothing uses.
void mallocFigures(int* arenas, double* freeMb, double* usedMb)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    *arenas = 0;
    if (f) {
        malloc_info(0, f);
        fclose(f);
        for (const char* p = text; (p = strstr(p, "<heap nr=")); ++p)
            ++*arenas;
        free(text);
    }
    const struct mallinfo2 m = mallinfo2();
    *freeMb = double(m.fordblks) / 1048576.0;
    *usedMb = double(m.uordblks + m.hblkhd) / 1048576.0;
}

// A 20 s 1080p25 H.264 + AAC movie of an ffmpeg test source with a tone.
QProcess* startMovie(const QString& path, int index)
{
    static const char* const pictures[] = {"testsrc2=size=1920x1080:rate=25", "smptehdbars=size=1920x1080:rate=25",
                                           "mandelbrot=size=1920x1080:rate=25"};
    auto* p = new QProcess;
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", pictures[index % 3], "-f",
                        "lavfi", "-i", QString("sine=frequency=%1:sample_rate=44100").arg(330 + 110 * index), "-t",
                        QString::number(kMovieSeconds), "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset",
                        "veryfast", "-g", "50", "-pix_fmt", "yuv420p", "-b:v", "6M", "-c:a", "aac", "-ac", "2",
                        "-b:a", "128k", path});
    return p;
}

QImage lowerThird()
{
    QImage img(1280, 150, QImage::Format_ARGB32_Premultiplied);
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

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// The sound/picture offset nginx received: the first and the last audio
// packet's time stamp against the video's, and the largest distance between
// the two streams over the stream (every audio packet against the picture
// that arrived before it in the file).
struct ServerOffsets
{
    bool ok = false;
    int videoPackets = 0, audioPackets = 0;
    double seconds = 0;
    qint64 startMs = 0, endMs = 0, largestLeadMs = 0;
    QString error;
};

ServerOffsets serverOffsets(const NginxRtmpServer& server)
{
    ServerOffsets out;
    const QString recording = server.waitForRecording(kStreamName, 30000);
    if (recording.isEmpty()) {
        out.error = "nginx recorded nothing";
        return out;
    }
    const QJsonObject probe = FFprobe::probeFile(recording, {"-show_packets"}, &out.error);
    const QList<QJsonObject> v = FFprobe::packets(probe, "video"), a = FFprobe::packets(probe, "audio");
    if (v.isEmpty() || a.isEmpty()) {
        if (out.error.isEmpty())
            out.error = "no audio or no video at the server";
        return out;
    }
    out.ok = true;
    out.videoPackets = v.size();
    out.audioPackets = a.size();
    out.seconds = double(FFprobe::ms(v.last(), "pts_time") - FFprobe::ms(v.first(), "pts_time")) / 1000.0;
    out.startMs = FFprobe::ms(a.first(), "pts_time") - FFprobe::ms(v.first(), "pts_time");
    out.endMs = FFprobe::ms(a.last(), "pts_time") - FFprobe::ms(v.last(), "pts_time");
    // Walk both in file order (packets arrive interleaved in one list).
    const QJsonArray packets = probe.value("packets").toArray();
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

struct Sample
{
    double atSeconds;
    qint64 rssKb;
};

} // namespace

int main(int argc, char** argv)
{
    // The process settings of the program itself (GL attributes, rasterizer
    // threads, allocator).
    prepareProcess();
    QApplication app(argc, argv);
    Options opt;
    if (!parse(argc, argv, &opt)) {
        std::fprintf(stderr, "usage: bench_engine [--seconds N] [--record] [--smaps] [--movies DIR]\n");
        return 2;
    }
    QLoggingCategory::setFilterRules("default.debug=false\ndefault.info=false");
    signal(SIGPIPE, SIG_IGN);
    if (!QOpenGLContext::globalShareContext()) {
        std::fprintf(stderr, "no shared OpenGL context (is DISPLAY set?)\n");
        return 1;
    }
    QTemporaryDir dir;

    // The movies, made side by side (kept in --movies for the next run).
    const QDir movieDir(opt.movies.isEmpty() ? dir.path() : opt.movies);
    if (!movieDir.exists() && !QDir().mkpath(movieDir.path())) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(movieDir.path()));
        return 1;
    }
    QStringList movies;
    std::vector<QProcess*> makers;
    for (int i = 0; i < kMovies; ++i) {
        movies << movieDir.filePath(QString("bench-movie-%1.mp4").arg(i + 1));
        if (QFileInfo(movies.last()).size() > 0)
            continue;
        if (makers.empty()) {
            std::printf("making %d movies of %d s at 1920x1080 25 fps with sound...\n", kMovies, kMovieSeconds);
            std::fflush(stdout);
        }
        makers.push_back(startMovie(movies.last() + ".part.mp4", i));
    }
    bool made = true;
    for (QProcess* p : makers) {
        made = p->waitForFinished(300000) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0 && made;
        const QString part = p->arguments().last();
        delete p;
        // A movie is only there once it is whole.
        if (made)
            made = QFile::rename(part, part.left(part.size() - int(strlen(".part.mp4"))));
    }
    if (!made) {
        std::fprintf(stderr, "ffmpeg could not make the movies\n");
        return 1;
    }

    NginxRtmpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(server.error()));
        return 1;
    }

    installEngineParts();
    Manager engine;
    global_manager = &engine;
    engine.start(kWidth, kHeight);
    MainScene* mix = engine.getMainScene();
    std::atomic<int> composed{0};
    QObject::connect(mix, &MainScene::afterDraw, mix, [&](quint32) { composed++; }, Qt::DirectConnection);
    mix->setBackground(QString());
    const QString schemas = QCoreApplication::applicationDirPath() + "/../Resources/SCENES/";
    mix->refreshLogo(schemas + "D_three_columns_example.png", "top-right", 15);
    mix->waitForLayerPictures(30000); // decoded on the layers' own thread: measured with them in place
    Scene* scene = mix->addScene(schemas + "D_three_columns.png");
    if (!scene || scene->sceneSlots.size() != kMovies) {
        std::fprintf(stderr, "the three-column scene is missing or has another number of slots\n");
        return 1;
    }
    QList<AVSource*> players;
    for (int i = 0; i < kMovies; ++i) {
        scene->sceneSlots[i]->insertSource("VIDEO", movies[i], QVariant());
        auto* movie = qobject_cast<AVSource*>(engine.findSource(movies[i]));
        if (!movie) {
            std::fprintf(stderr, "the engine made no source for %s\n", qPrintable(movies[i]));
            return 1;
        }
        movie->loop = true;
        players << movie;
    }
    mix->setActiveScene(scene);
    const int overlaySeconds = opt.seconds + 600;
    mix->setSubtitlesImage(lowerThird(), overlaySeconds, 0, 0);
    QImage ribbon(kWidth, 60, QImage::Format_ARGB32_Premultiplied);
    ribbon.fill(QColor(0, 0, 0, 180));
    if (!mix->setScrollingText(tickerText(), ribbon, 100000, 4, 0, 0, 0)) {
        std::fprintf(stderr, "the ticker did not start\n");
        return 1;
    }
    engine.setCommonOpenGLContext(QOpenGLContext::globalShareContext());
    if (!EventWait::spinUntil([&] { return composed >= 50; }, 60000)) {
        std::fprintf(stderr, "the compositor did not start\n");
        return 1;
    }

    if (!engine.startRTMPAir(false, "127.0.0.1", server.rtmpPort(), "live", kStreamName, kWidth, kHeight, kVideoKbps,
                             kAudioKbps)) {
        std::fprintf(stderr, "the live session did not start\n");
        return 1;
    }
    if (!EventWait::spinUntil([&] { return engine.getRTMPState() == "OK"; }, 30000)) {
        std::fprintf(stderr, "nginx did not take the stream: %s\n", qPrintable(engine.getRTMPState()));
        return 1;
    }
    const QString recording = dir.filePath("recording.mov");
    if (opt.record) {
        engine.startRec("file://" + recording, kWidth, kHeight, 6000, kAudioKbps);
        if (!engine.isRecording()) {
            std::fprintf(stderr, "the recording did not start\n");
            return 1;
        }
    }

    const EngineFigures before = engine.engineFigures();
    const double cpuBefore = processCpu();
    const QHash<QByteArray, double> threadsBefore = threadCpuByName();
    std::vector<Sample> samples;
    std::vector<double> medians, p95s;
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < qint64(opt.seconds) * 1000) {
        EventWait::spin(1000);
        samples.push_back({wall.nsecsElapsed() / 1e9, statusKb("VmRSS:")});
        const EngineFigures now = engine.engineFigures();
        if (now.live.tickToSendMedianMs >= 0) {
            medians.push_back(now.live.tickToSendMedianMs);
            p95s.push_back(now.live.tickToSendP95Ms);
        }
    }
    const double wallSeconds = wall.nsecsElapsed() / 1e9;
    const double cpu = processCpu() - cpuBefore;
    const EngineFigures after = engine.engineFigures();
    QHash<QByteArray, int> threadCounts;
    const QHash<QByteArray, double> threadsAfter = threadCpuByName(&threadCounts);
    const qint64 peakKb = statusKb("VmHWM:");
    int arenas = 0;
    double mallocFreeMb = 0, mallocUsedMb = 0;
    mallocFigures(&arenas, &mallocFreeMb, &mallocUsedMb);
    const QHash<QByteArray, qint64> mappings = residentByMapping();

    if (opt.record)
        engine.stopRec();
    engine.stopAir();
    engine.stop();
    for (SceneSlot* slot : scene->sceneSlots)
        slot->deleteSource();
    const ServerOffsets offsets = serverOffsets(server);

    // Figures.
    const quint64 ticks = after.video.ticks - before.video.ticks;
    const quint64 skipped = after.video.skipped - before.video.skipped;
    const quint64 delivered = after.live.frames - before.live.frames;
    std::vector<qint64> lastThird;
    for (const Sample& s : samples)
        if (s.atSeconds >= wallSeconds * 2 / 3)
            lastThird.push_back(s.rssKb);
    std::sort(lastThird.begin(), lastThird.end());
    const qint64 steadyKb = lastThird.empty() ? -1 : lastThird[lastThird.size() / 2];
    // When the resident size first came within 5% of its steady value.
    double levelledAt = -1;
    for (const Sample& s : samples)
        if (steadyKb > 0 && s.rssKb >= steadyKb * 95 / 100) {
            levelledAt = s.atSeconds;
            break;
        }

    const QByteArray loadavg = readAll("/proc/loadavg").trimmed();
    std::printf("whole engine: %d looping 1080p25 movies with sound in a three-slot scene, background, logo, lower "
                "third, ticker; live 1920x1080 %d kbit/s to nginx-rtmp on loopback%s\n",
                kMovies, kVideoKbps, opt.record ? " and recording 1920x1080 to a movie" : "");
    std::printf("machine: %ld cores, load average %s, LP_NUM_THREADS=%s, MALLOC_ARENA_MAX=%s\n",
                sysconf(_SC_NPROCESSORS_ONLN), loadavg.constData(),
                qEnvironmentVariableIsSet("LP_NUM_THREADS") ? qgetenv("LP_NUM_THREADS").constData() : "unset",
                qEnvironmentVariableIsSet("MALLOC_ARENA_MAX") ? qgetenv("MALLOC_ARENA_MAX").constData() : "unset");
    std::printf("measured: %.1f s wall\n", wallSeconds);
    std::printf("%-44s %.2f\n", "delivered fps (live pictures / wall s)", double(delivered) / wallSeconds);
    std::printf("%-44s %llu of %llu\n", "skipped video ticks", (unsigned long long)skipped,
                (unsigned long long)(ticks + skipped));
    std::printf("%-44s %llu (audio clock), %llu skipped\n", "audio ticks",
                (unsigned long long)(after.audio.ticks - before.audio.ticks),
                (unsigned long long)(after.audio.skipped - before.audio.skipped));
    std::printf("%-44s encoded %llu, dropped %llu\n", "live encoder",
                (unsigned long long)(after.live.video.encoded - before.live.video.encoded),
                (unsigned long long)(after.live.video.dropped - before.live.video.dropped));
    std::printf("%-44s %llu\n", "send-list drops",
                (unsigned long long)(after.live.sendListDropped - before.live.sendListDropped));
    if (opt.record)
        std::printf("%-44s encoded %llu, dropped %llu\n", "recording encoder",
                    (unsigned long long)(after.recording.encoded - before.recording.encoded),
                    (unsigned long long)(after.recording.dropped - before.recording.dropped));
    std::printf("%-44s %.2f\n", "CPU cores", cpu / wallSeconds);
    std::printf("%-44s %.1f\n", "CPU ms per delivered frame", delivered ? cpu * 1000 / double(delivered) : -1.0);
    std::printf("%-44s %.0f MB\n", "peak RSS (VmHWM)", double(peakKb) / 1024);
    std::printf("%-44s %.0f MB (levelled at %.0f s)\n", "steady RSS (median of the last third)", double(steadyKb) / 1024,
                levelledAt);
    std::printf("%-44s", "RSS over time (MB)");
    const size_t step = std::max<size_t>(1, samples.size() / 12);
    for (size_t i = step - 1; i < samples.size(); i += step)
        std::printf(" %.0fs:%.0f", samples[i].atSeconds, double(samples[i].rssKb) / 1024);
    std::printf("\n");
    std::printf("%-44s median %.0f ms, p95 %.0f ms (engine's window at the end: %.0f / %.0f)\n",
                "tick -> send list", percentile(medians, 0.5), percentile(p95s, 0.5), after.live.tickToSendMedianMs,
                after.live.tickToSendP95Ms);
    if (offsets.ok)
        std::printf("%-44s start %+lld ms, end %+lld ms, largest in stream %lld ms (%d video / %d audio packets, "
                    "%.1f s)\n",
                    "A/V offset at the server (audio - video)", (long long)offsets.startMs, (long long)offsets.endMs,
                    (long long)offsets.largestLeadMs, offsets.videoPackets, offsets.audioPackets, offsets.seconds);
    else
        std::printf("%-44s unknown: %s\n", "A/V offset at the server", qPrintable(offsets.error));
    std::printf("%-44s %d arenas, %.0f MB in use, %.0f MB free but kept\n", "malloc", arenas, mallocUsedMb,
                mallocFreeMb);

    // Where the CPU went, by thread name (threads alive at the end).
    std::vector<std::pair<double, QByteArray>> byThread;
    for (auto it = threadsAfter.begin(); it != threadsAfter.end(); ++it)
        byThread.push_back({it.value() - threadsBefore.value(it.key()), it.key()});
    std::sort(byThread.rbegin(), byThread.rend());
    std::printf("%-44s", "cores by thread name (threads)");
    for (size_t i = 0; i < byThread.size() && i < 10; ++i)
        std::printf(" %s:%.2f(%d)", byThread[i].second.constData(), byThread[i].first / wallSeconds,
                    threadCounts.value(byThread[i].second));
    std::printf("\n");

    // Where the memory went, by mapping.
    std::vector<std::pair<qint64, QByteArray>> byMapping;
    for (auto it = mappings.begin(); it != mappings.end(); ++it)
        byMapping.push_back({it.value(), it.key()});
    std::sort(byMapping.rbegin(), byMapping.rend());
    const size_t shown = opt.smaps ? byMapping.size() : std::min<size_t>(byMapping.size(), 6);
    std::printf("%-44s", "resident MB by mapping (at the end)");
    for (size_t i = 0; i < shown; ++i)
        if (byMapping[i].first >= 1024)
            std::printf(" %s:%.0f", QFileInfo(QString(byMapping[i].second)).fileName().isEmpty()
                                        ? byMapping[i].second.constData()
                                        : qPrintable(QFileInfo(QString(byMapping[i].second)).fileName()),
                        double(byMapping[i].first) / 1024);
    std::printf("\n");
    global_manager = nullptr;
    return 0;
}
