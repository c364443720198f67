/*
 * Reads the engine's counters before and after a timed run and prints the differences as rates,
 * with memory and latency sampled in between. begin() stores the starting values, sample() adds
 * readings while the run lasts, and end() takes the closing ones; measure() drives the three in
 * that order around the event loop. print() and printFailures() rely on what end() left, so they
 * come after it. The helpers read /proc and glibc's malloc statistics, which ties the code to
 * Linux.
 */
#include "bench/EngineBench.h"
#include "bench/MovieProgress.h"
#include "core/Manager.h"
#include "tests/support/EventWait.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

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

// The key includes its colon, and the rest of the line is cut at the unit: "VmRSS:   204800 kB"
// with the key "VmRSS:" gives 204800. The result is -1 when no line starts with the key.
qint64 statusKb(const QByteArray& key)
{
    for (const QByteArray& line : readAll("/proc/self/status").split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Resident kB per mapping name (the file, or "[anon]", "[heap]", "[stack]").
QHash<QByteArray, qint64> residentByMapping()
{
    QHash<QByteArray, qint64> out;
    QByteArray current;
    for (const QByteArray& line : readAll("/proc/self/smaps").split('\n')) {
        const int space = line.indexOf(' ');
        const int dash = line.indexOf('-');
        // A mapping's header starts with its address range, so the first dash comes before the
        // first space and no colon stands in that word. The attribute lines below it, such as
        // "Rss:  12 kB", fail this test and belong to the header last seen.
        if (space > 0 && dash > 0 && dash < space && !line.left(space).contains(':')) {
            // "start-end perms offset dev inode [name]"
            const QList<QByteArray> f = line.simplified().split(' ');
            // Five fields precede the name; a path with spaces was split as well and is joined
            // again here.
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
    // The text is complete only once the stream is closed, and the buffer is then the caller's to
    // free. malloc_info writes one heap element per arena, so counting the opening tags counts the
    // arenas; stepping one past each hit keeps strstr from finding it again. Without a stream the
    // count stays 0.
    if (f) {
        malloc_info(0, f);
        fclose(f);
        for (const char* p = text; (p = strstr(p, "<heap nr=")); ++p)
            ++*arenas;
        free(text);
    }
    // Large blocks that malloc took by mmap (hblkhd) lie outside the arenas, so they are added to
    // the arenas' own blocks in use.
    const struct mallinfo2 m = mallinfo2();
    *freeMb = double(m.fordblks) / 1048576.0;
    *usedMb = double(m.uordblks + m.hblkhd) / 1048576.0;
}

// Takes a copy because it sorts. The index is q times the count, rounded down and held to the last
// element: of 120 values, q 0.5 picks index 60. An empty series gives -1.
double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

} // namespace

EngineBench::EngineBench(Manager* e) : engine(e) {}

// Can be called again for another run, since each series is cleared. The wall clock starts last,
// so that taking the first readings does not count as run time.
void EngineBench::begin()
{
    before = engine->engineFigures();
    cpuBefore = processCpu();
    threads.begin();
    samples.clear();
    medians.clear();
    p95s.clear();
    wall.start();
}

void EngineBench::sample()
{
    samples.push_back({wall.nsecsElapsed() / 1e9, statusKb("VmRSS:")});
    threads.sample();
    const EngineFigures now = engine->engineFigures();
    // A negative median is left out, so that it cannot pull the printed latency down.
    if (now.live.tickToSendMedianMs >= 0) {
        medians.push_back(now.live.tickToSendMedianMs);
        p95s.push_back(now.live.tickToSendP95Ms);
    }
}

// The time is tested before each spin, so the run can end a little late; the rates allow for it by
// dividing by the time end() reads. If checkSeconds is well beyond seconds no check takes place,
// which printFailures() counts as a failure.
void EngineBench::measure(int seconds, MovieProgress& progress, int checkSeconds)
{
    begin();
    int nextCheck = checkSeconds;
    while (elapsedSeconds() < seconds) {
        EventWait::spin(1000);
        sample();
        if (elapsedSeconds() >= nextCheck) {
            progress.check();
            // Moves on from the planned time, not the present one, so a late check does not shift
            // the later ones: with 10, checks fall due at 10, 20 and 30 s.
            nextCheck += checkSeconds;
        }
    }
    end();
}

// The order matters: wall and CPU time are read first, so that the slow walk through smaps is not
// counted as part of the run.
void EngineBench::end()
{
    wallSeconds = wall.nsecsElapsed() / 1e9;
    cpu = processCpu() - cpuBefore;
    after = engine->engineFigures();
    threads.sample();
    // This high-water mark covers the whole life of the process, so it can stem from before
    // begin().
    peakKb = statusKb("VmHWM:");
    mallocFigures(&arenas, &mallocFreeMb, &mallocUsedMb);
    const QHash<QByteArray, qint64> m = residentByMapping();
    mappings.clear();
    for (auto it = m.begin(); it != m.end(); ++it)
        mappings.push_back({it.value(), it.key()});
    // Pairs compare by size first, and sorting through reverse iterators puts the largest mapping
    // in front.
    std::sort(mappings.rbegin(), mappings.rend());
}

void EngineBench::print(const QString& what, bool record, bool smaps, const BenchWorkload::ServerOffsets& offsets,
                        const BenchWorkload::DistinctPictures& pictures, const Gui& gui) const
{
    using namespace BenchWorkload;
    // The counters run on from before the measurement, so only their differences belong to this
    // run.
    const quint64 ticks = after.video.ticks - before.video.ticks;
    const quint64 skipped = after.video.skipped - before.video.skipped;
    const quint64 delivered = deliveredPictures();
    // The steady size is the median of the last third's samples, which keeps growth at the start
    // out of it: in a 120 s run, those from 80 s on count. Without such a sample it is -1.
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
    std::printf("%s: %d looping 1080p25 movies with sound in a three-slot scene, background, logo, lower "
                "third, ticker; live 1920x1080 %d kbit/s to nginx-rtmp on loopback%s\n",
                qPrintable(what), kMovies, kVideoKbps, record ? " and recording 1920x1080 to a movie" : "");
    if (gui.shown)
        std::printf("windows: %s\n", qPrintable(gui.window));
    std::printf("machine: %ld cores, load average %s, LP_NUM_THREADS=%s, MALLOC_ARENA_MAX=%s\n",
                sysconf(_SC_NPROCESSORS_ONLN), loadavg.constData(),
                qEnvironmentVariableIsSet("LP_NUM_THREADS") ? qgetenv("LP_NUM_THREADS").constData() : "unset",
                qEnvironmentVariableIsSet("MALLOC_ARENA_MAX") ? qgetenv("MALLOC_ARENA_MAX").constData() : "unset");
    std::printf("measured: %.1f s wall\n", wallSeconds);
    std::printf("%-44s %.2f\n", "delivered fps (live pictures / wall s)", double(delivered) / wallSeconds);
    if (pictures.ok)
        std::printf("%-44s %.2f distinct pictures/s (decoded pictures differing from the one before: %d of %d; "
                    "distinct time stamps %d, over %.1f s)\n",
                    "received by nginx", double(pictures.distinct) / pictures.seconds, pictures.distinct,
                    pictures.frames, pictures.distinctTimestamps, pictures.seconds);
    else
        std::printf("%-44s unknown: %s\n", "received by nginx", qPrintable(pictures.error));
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
    if (record)
        std::printf("%-44s encoded %llu, dropped %llu\n", "recording encoder",
                    (unsigned long long)(after.recording.encoded - before.recording.encoded),
                    (unsigned long long)(after.recording.dropped - before.recording.dropped));
    std::printf("%-44s %.2f\n", "CPU cores", cpu / wallSeconds);
    std::printf("%-44s %.1f\n", "CPU ms per delivered frame", delivered ? cpu * 1000 / double(delivered) : -1.0);
    if (gui.shown) {
        // On Linux the main thread's id equals the process id, so getpid() selects that thread.
        std::printf("%-44s %.2f\n", "GUI thread CPU cores", threads.threadSeconds(getpid()) / wallSeconds);
        std::printf("%-44s longest stall %.0f ms, p99 response %.1f ms\n", "GUI event loop", gui.longestStallMs,
                    gui.p99ResponseMs);
        if (!gui.previews.isEmpty())
            std::printf("%-44s %s\n", "previews read back each mix", qPrintable(gui.previews));
    }
    std::printf("%-44s %.0f MB\n", "peak RSS (VmHWM)", double(peakKb) / 1024);
    std::printf("%-44s %.0f MB (levelled at %.0f s)\n", "steady RSS (median of the last third)", double(steadyKb) / 1024,
                levelledAt);
    std::printf("%-44s", "RSS over time (MB)");
    // Thins the series to about a dozen figures: 120 samples give a step of 10 and print the
    // indexes 9, 19 and so on to 119. Below 24 samples the step is 1 and each one is printed.
    const size_t step = std::max<size_t>(1, samples.size() / 12);
    for (size_t i = step - 1; i < samples.size(); i += step)
        std::printf(" %.0fs:%.0f", samples[i].atSeconds, double(samples[i].rssKb) / 1024);
    std::printf("\n");
    // Both figures are medians over the run's samples, so the second is a typical p95 of the
    // engine's window, not the p95 of the whole run.
    std::printf("%-44s median %.0f ms, p95 %.0f ms (engine's window at the end: %.0f / %.0f)\n",
                "tick -> send list", percentile(medians, 0.5), percentile(p95s, 0.5), after.live.tickToSendMedianMs,
                after.live.tickToSendP95Ms);
    if (offsets.ok)
        // Stamps of the first and the last packets: the end moves with how
        // far the last picture is from the stream's end, and the largest
        // with the longest gap between pictures; lip-sync itself is read
        // from the sync movie's flashes and beeps (bench_lipsync).
        std::printf("%-44s start %+lld ms, end %+lld ms, largest in stream %lld ms (%d video / %d audio packets, "
                    "%.1f s)\n",
                    "A/V offset at the server (audio - video)", (long long)offsets.startMs, (long long)offsets.endMs,
                    (long long)offsets.largestLeadMs, offsets.videoPackets, offsets.audioPackets, offsets.seconds);
    else
        std::printf("%-44s unknown: %s\n", "A/V offset at the server", qPrintable(offsets.error));
    std::printf("%-44s %d arenas, %.0f MB in use, %.0f MB free but kept\n", "malloc", arenas, mallocUsedMb,
                mallocFreeMb);

    // Where the CPU went, by thread name, threads that came and went included.
    const QVector<ThreadCpu::Row> rows = threads.byName();
    std::printf("%-44s", "cores by thread name (threads seen)");
    for (int i = 0; i < rows.size() && i < 12; ++i)
        std::printf(" %s:%.2f(%d)", rows[i].name.constData(), rows[i].seconds / wallSeconds, rows[i].threads);
    std::printf("\n");

    const size_t shown = smaps ? mappings.size() : std::min<size_t>(mappings.size(), 6);
    std::printf("%-44s", "resident MB by mapping (at the end)");
    for (size_t i = 0; i < shown; ++i)
        if (mappings[i].first >= 1024) {
            const QString file = QFileInfo(QString(mappings[i].second)).fileName();
            std::printf(" %s:%.0f", file.isEmpty() ? mappings[i].second.constData() : qPrintable(file),
                        double(mappings[i].first) / 1024);
        }
    std::printf("\n");
}

// A slot with at least one stalled check counts once, however many it missed; three stalled slots
// and a missing stream give 4. Call it after end(), which completes the difference behind
// deliveredPictures().
int EngineBench::printFailures(const MovieProgress& progress, int checkSeconds,
                               const BenchWorkload::ServerOffsets& offsets,
                               const BenchWorkload::DistinctPictures& pictures) const
{
    int failed = 0;
    for (int i = 0; i < progress.stalled().size(); ++i)
        if (progress.stalled()[i] > 0) {
            std::printf("FAILED: the movie in slot %d did not advance in %d of %d checks %d s apart\n", i + 1,
                        progress.stalled()[i], progress.checks(), checkSeconds);
            ++failed;
        }
    if (progress.checks() == 0) {
        std::printf("FAILED: the movies were never checked\n");
        ++failed;
    }
    if (!offsets.ok || !pictures.ok || deliveredPictures() == 0) {
        std::printf("FAILED: the stream did not arrive at nginx (%s)\n",
                    qPrintable(offsets.ok ? pictures.error : offsets.error));
        ++failed;
    }
    return failed;
}
