// Lip-sync over a long live session: a movie with a white flash and
// a 1 kHz beep at every whole second plays in a one-slot scene, live to
// nginx-rtmp on loopback (and recorded with --record), optionally with busy
// threads on every core (--hog). Every minute it reads the last stretch of
// what nginx received and prints the offset of the sound against the
// pictures, with the audio ticks skipped and made up. Fails loudly when the
// stream carries no flashes or beeps, or when the offset moves by more than
// a picture over the run. Run by hand (see README):
//   bench_lipsync [--minutes N] [--hog [THREADS]] [--record]
#include "app/EngineSetup.h"
#include "bench/BenchWorkload.h"
#include "core/EngineFactory.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "sources/AVSource.h"
#include "tests/support/CpuHog.h"
#include "tests/support/EventWait.h"
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/SyncMovie.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The movie lasts the whole run (small, so that even an hour's is quick to
// make); the compositor scales it up.
constexpr int kMovieWidth = 640;
constexpr int kMovieHeight = 360;
const char kStreamName[] = "lipsync";
// What each minute reads of the stream: its last stretch.
constexpr double kWindowSeconds = 20;

struct Reading
{
    bool ok = false;
    double offsetMs = 0;
    double beepMs = 0; // the beeps' place against the first reading's second
    int pairs = 0;
};

// `grid`: a beep's time that every later beep is measured against (set by
// the first reading).
Reading readOffset(const QString& path, double fromSeconds, double* grid, double untilSeconds = 0)
{
    Reading r;
    QString error;
    const SyncMovie::Marks marks = SyncMovie::read(path, &error, fromSeconds, untilSeconds);
    const QList<SyncMovie::Pair> pairs = SyncMovie::pairs(marks);
    r.pairs = pairs.size();
    if (pairs.size() < 5) {
        std::fprintf(stderr, "too few marks in %s from %.0f s: %d flashes, %d beeps %s\n", qPrintable(path),
                     fromSeconds, int(marks.flashesMs.size()), int(marks.beepsMs.size()), qPrintable(error));
        return r;
    }
    r.ok = SyncMovie::offsetAround(pairs, pairs.last().flashMs, pairs.size(), &r.offsetMs);
    if (*grid < 0)
        *grid = marks.beepsMs.first();
    std::vector<double> phases;
    for (double b : marks.beepsMs)
        phases.push_back(std::remainder(b - *grid, 1000.0));
    std::sort(phases.begin(), phases.end());
    r.beepMs = phases[phases.size() / 2];
    return r;
}

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    BenchWorkload::Options opt;
    using BenchWorkload::Flag;
    if (!BenchWorkload::parseOptions("bench_lipsync", Flag::Minutes | Flag::Hog | Flag::Record, argc, argv, &opt))
        return 2;
    if (!BenchWorkload::readyToMeasure())
        return 1;
    QTemporaryDir dir;
    const QString movie = dir.filePath("sync.mp4");
    QString error;
    const int movieSeconds = opt.minutes * 60 + 60;
    std::printf("making a %d s sync movie at %dx%d...\n", movieSeconds, kMovieWidth, kMovieHeight);
    std::fflush(stdout);
    if (!SyncMovie::make(movie, kMovieWidth, kMovieHeight, movieSeconds, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    NginxRtmpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(server.error()));
        return 1;
    }

    installEngineParts();
    auto engine = std::make_unique<Manager>();
    global_manager = engine.get();
    engine->start(kWidth, kHeight);
    MainScene* mix = engine->getMainScene();
    mix->setBackground(QString());
    QImage frame(kWidth, kHeight, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    frame.save(dir.filePath("scene.png"));
    QImage slotPicture(kWidth, kHeight, QImage::Format_ARGB32);
    slotPicture.fill(Qt::black);
    slotPicture.save(dir.filePath("slot_1.png"));
    Scene* scene = mix->addScene(dir.filePath("scene.png"));
    if (!scene || scene->sceneSlots.size() != 1) {
        std::fprintf(stderr, "the one-slot scene did not load\n");
        return 1;
    }
    scene->showBorder = false;
    mix->setActiveScene(scene);
    scene->sceneSlots[0]->insertSource("VIDEO", movie, QVariant());
    auto* player = qobject_cast<AVSource*>(engine->findSource(movie));
    if (!player) {
        std::fprintf(stderr, "the engine made no source for the movie\n");
        return 1;
    }
    engine->setCommonOpenGLContext(QOpenGLContext::globalShareContext());
    if (!EventWait::spinUntil([&] { return engine->engineFigures().video.ticks > 25; }, 60000)) {
        std::fprintf(stderr, "the clocks did not start\n");
        return 1;
    }
    player->play();

    std::optional<CpuHog> hog;
    if (opt.hogThreads >= 0)
        hog.emplace(opt.hogThreads);
    if (!engine->startRTMPAir(false, "127.0.0.1", server.rtmpPort(), "live", kStreamName, kWidth, kHeight, 3000,
                              128) ||
        !EventWait::spinUntil([&] { return engine->getRTMPState() == "OK"; }, 30000)) {
        std::fprintf(stderr, "the live session did not start: %s\n", qPrintable(engine->getRTMPState()));
        return 1;
    }
    const QString recording = dir.filePath("programme.mov");
    if (opt.record) {
        engine->startRec("file://" + recording, kWidth, kHeight, 4000, 128);
        if (!engine->isRecording()) {
            std::fprintf(stderr, "the recording did not start\n");
            return 1;
        }
    }
    // nginx names the file after the stream and its start.
    auto receivedFile = [&server] {
        const QFileInfoList files = QDir(server.recordDir())
                                        .entryInfoList({QString(kStreamName) + "-*.flv", QString(kStreamName) + ".flv"},
                                                       QDir::Files, QDir::Time);
        return files.isEmpty() ? QString() : files.first().filePath();
    };
    std::printf("live %dx%d to nginx-rtmp on loopback%s, %s, %d minutes\n", kWidth, kHeight,
                opt.record ? " and recorded" : "",
                hog ? qPrintable(QString("%1 busy threads").arg(hog->threadCount())) : "no extra load", opt.minutes);
    std::printf("%-8s %12s %10s %8s %14s %14s %12s %14s\n", "minute", "offset ms", "beeps moved", "marks",
                "audio skipped", "audio made up", "as silence", "video skipped");
    std::fflush(stdout);

    const EngineFigures first = engine->engineFigures();
    QElapsedTimer wall;
    wall.start();
    std::vector<double> offsets, beeps;
    double grid = -1;
    bool failed = false;
    for (int minute = 1; minute <= opt.minutes; ++minute) {
        while (wall.elapsed() < qint64(minute) * 60000)
            EventWait::spin(int(std::min<qint64>(1000, qint64(minute) * 60000 - wall.elapsed())));
        const EngineFigures now = engine->engineFigures();
        // nginx has the stream up to now; the stamps run from the start.
        const double streamSeconds = wall.elapsed() / 1000.0;
        // Read on a thread of its own: the live session sends from this
        // thread's event loop, which must keep turning meanwhile.
        Reading r;
        std::atomic<bool> read{false};
        // Only up to now: read to its end, a file that grows meanwhile would
        // keep the reader going, and the next minutes would start later and later.
        std::thread reader([&, file = receivedFile(), from = std::max(0.0, streamSeconds - kWindowSeconds - 5),
                            until = streamSeconds] {
            r = readOffset(file, from, &grid, until);
            read = true;
        });
        while (!EventWait::spinUntil([&] { return read.load(); }, 1000)) {
        }
        reader.join();
        failed = failed || !r.ok;
        if (r.ok) {
            offsets.push_back(r.offsetMs);
            beeps.push_back(r.beepMs);
        }
        std::printf("%-8d %12s %10s %8d %14llu %14llu %12llu %14llu\n", minute,
                    r.ok ? qPrintable(QString::asprintf("%+.0f", r.offsetMs)) : "none",
                    r.ok ? qPrintable(QString::asprintf("%+.0f ms", r.beepMs)) : "-", r.pairs,
                    (unsigned long long)(now.audio.skipped - first.audio.skipped),
                    (unsigned long long)(now.audio.caughtUp - first.audio.caughtUp),
                    (unsigned long long)(now.audio.silenced - first.audio.silenced),
                    (unsigned long long)(now.video.skipped - first.video.skipped));
        std::fflush(stdout);
    }
    if (hog)
        hog->stop();
    if (opt.record)
        engine->stopRec();
    engine->stopAir();
    engine->stop();

    if (opt.record) {
        double recordingGrid = -1;
        const Reading r =
            readOffset(recording, std::max(0.0, opt.minutes * 60.0 - kWindowSeconds - 10), &recordingGrid);
        std::printf("recording: offset at the end %s ms (%d marks)\n",
                    r.ok ? qPrintable(QString::asprintf("%+.0f", r.offsetMs)) : "none", r.pairs);
        failed = failed || !r.ok;
    }
    if (offsets.empty()) {
        std::fprintf(stderr, "FAILED: no offset could be read from what nginx received\n");
        return 1;
    }
    const auto [lo, hi] = std::minmax_element(offsets.begin(), offsets.end());
    std::printf("offset: first minute %+.0f ms, last %+.0f ms, range %.0f ms\n", offsets.front(), offsets.back(),
                *hi - *lo);
    // The offset may step by a picture (where a 25 fps movie meets the 25 fps
    // compositor); the sound itself must keep its place in the second.
    const double beepMoved = std::remainder(beeps.back() - beeps.front(), 1000.0);
    std::printf("the beeps moved %+.0f ms in the stream's time\n", beepMoved);
    if (*hi - *lo > 60 || std::fabs(beepMoved) >= 15) {
        std::fprintf(stderr, "FAILED: the sound drifted from the pictures\n");
        return 1;
    }
    if (failed) {
        std::fprintf(stderr, "FAILED: a minute's stretch carried no marks\n");
        return 1;
    }
    return 0;
}
