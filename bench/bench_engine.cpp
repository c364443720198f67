// The whole engine on its real clocks: three looping 1080p25 movies with
// sound (made by ffmpeg at start), playing, in a three-slot scene over the
// built-in background, with a logo, a lower third and scrolling text, sent
// live at 1920x1080 to nginx-rtmp on loopback and, with --record, recorded
// to a movie as well. Prints what an operator would want to know of the
// engine's health: delivered pictures, skipped ticks, drops, CPU, memory,
// latency to the send list and the sound/picture offset nginx received.
// Fails (exit 3, a FAILED line) when a movie's picture stops advancing or
// the stream does not reach nginx. Run by hand under an X server (software GL):
//     . scripts/test-services.sh && zv_start_services && build/bin/bench_engine [--seconds N] [--record]
// (--movies DIR keeps the movies there for the next run; --smaps lists every
// mapping's resident memory).
#include "app/EngineSetup.h"
#include "app/StartUp.h"
#include "bench/BenchWorkload.h"
#include "bench/EngineBench.h"
#include "bench/MovieProgress.h"
#include "core/EngineFactory.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "sources/AVSource.h"
#include "tests/support/EventWait.h"
#include "tests/support/NginxRtmpServer.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <signal.h>

namespace {

const char* const kStreamName = "bench";
// How often each slot's picture is compared with the last comparison.
constexpr int kProgressCheckSeconds = 3;

} // namespace

int main(int argc, char** argv)
{
    // The process settings of the program itself (GL attributes, rasterizer
    // threads, allocator).
    prepareProcess();
    QApplication app(argc, argv);
    BenchWorkload::Options opt;
    using BenchWorkload::Flag;
    if (!BenchWorkload::parseOptions("bench_engine", Flag::Seconds | Flag::Record | Flag::Smaps | Flag::Movies, argc,
                                     argv, &opt))
        return 2;
    if (!BenchWorkload::readyToMeasure())
        return 1;
    QTemporaryDir dir;

    // The movies, made side by side (kept in --movies for the next run).
    const QStringList movies = BenchWorkload::moviesIn(opt.movies, dir.path());
    if (movies.isEmpty())
        return 1;

    NginxRtmpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(server.error()));
        return 1;
    }

    using namespace BenchWorkload;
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
    // Players start paused: the scene plays its movies when it goes on air,
    // as the program's scenes do with auto-play on.
    scene->mediaAutoStart = true;
    mix->setActiveScene(scene);
    const int overlaySeconds = opt.seconds + 600;
    mix->setSubtitlesImage(lowerThird(), overlaySeconds, 0, 0);
    if (!mix->setScrollingText(tickerText(), tickerRibbon(), 100000, 4, 0, 0, 0)) {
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
    MovieProgress progress(scene);
    if (!progress.start()) {
        std::fprintf(stderr, "the scene has no picture to watch\n");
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

    EngineBench bench(&engine);
    bench.measure(opt.seconds, progress, kProgressCheckSeconds);

    if (opt.record)
        engine.stopRec();
    engine.stopAir();
    engine.stop();
    for (SceneSlot* slot : scene->sceneSlots)
        slot->deleteSource();
    const QString received = serverRecording(server, kStreamName);
    const ServerOffsets offsets = serverOffsets(received);
    const DistinctPictures pictures = distinctPictures(received);
    bench.print("whole engine", opt.record, opt.smaps, offsets, pictures, EngineBench::Gui());

    int failed = bench.printFailures(progress, kProgressCheckSeconds, offsets, pictures);
    global_manager = nullptr;
    return failed ? 3 : 0;
}
