// The whole program under the X server: the program's own start-up steps
// and main window, a scene restored from the last session (three looping
// 1080p25 movies with sound, auto-play on), put on air by a click on its
// scene box, a lower third and a ticker on air, live at 1920x1080 to
// nginx-rtmp on loopback through the window's start-stream step, recording
// too with --record (the Rec button). Prints the engine's figures (the same
// as bench_engine) and the GUI's: its thread's CPU, the longest stall of its
// event loop and the 99th percentile of how late a 10 ms heartbeat timer
// fires, plus the distinct pictures nginx received. Fails (exit 3, a
// FAILED line) when a movie stops advancing or the stream does not arrive.
// Run by hand under an X server (software GL), with a private home:
//     . scripts/test-services.sh && zv_start_services && build/bin/bench_program [--seconds N] [--record]
//         [--maximized] [--no-preview] [--movies DIR] [--smaps]
#include "app/CLApplication.h"
#include "app/EngineSetup.h"
#include "app/MainWindow.h"
#include "app/PreviewWindow.h"
#include "app/StartRecordDialog.h"
#include "app/StartUp.h"
#include "bench/BenchWorkload.h"
#include "bench/EngineBench.h"
#include "bench/MovieProgress.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/PreviewPictures.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "core/UserFolders.h"
#include "sceneui/GLWidget.h"
#include "sceneui/SceneBox.h"
#include "sources/AVSource.h"
#include "tests/support/EventWait.h"
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/TestShellSeam.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kStreamName = "benchprogram";
constexpr int kProgressCheckSeconds = 3;
constexpr int kHeartbeatMs = 10;

// The last session as the program saves it: one three-column scene with a
// movie in each slot and auto-play on.
bool writeLastScene(const QStringList& movies)
{
    QJsonArray slotList;
    for (const QString& movie : movies) {
        QJsonObject source;
        source["type"] = "VIDEO";
        source["name"] = movie;
        source["ainfo"] = movie;
        QJsonObject slot;
        slot["videosource"] = source;
        slotList.append(slot);
    }
    QJsonObject scene;
    scene["schema"] = QCoreApplication::applicationDirPath() + "/../Resources/SCENES/D_three_columns.png";
    scene["slots"] = slotList;
    scene["show_border"] = true;
    scene["media_auto_start"] = true;
    QJsonObject document;
    document["scenes"] = QJsonArray{scene};
    QFile f(getSettingsDir() + "/last_scene.txt");
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(document).toJson()) > 0;
}

// How late a timer on the GUI thread fires: the longest gap and the 99th
// percentile of the lateness over the period.
class Heartbeat
{
public:
    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const double gap = since.nsecsElapsed() / 1e6;
            since.start();
            gaps.push_back(gap);
        });
    }
    void start()
    {
        gaps.clear();
        since.start();
        timer.start(kHeartbeatMs);
    }
    void stop() { timer.stop(); }
    double longestMs() const { return gaps.empty() ? -1 : *std::max_element(gaps.begin(), gaps.end()); }
    double p99LateMs() const
    {
        if (gaps.empty())
            return -1;
        std::vector<double> v = gaps;
        std::sort(v.begin(), v.end());
        return std::max(0.0, v[std::min(v.size() - 1, size_t(0.99 * double(v.size())))] - kHeartbeatMs);
    }

private:
    QTimer timer;
    QElapsedTimer since;
    std::vector<double> gaps;
};

} // namespace

int main(int argc, char** argv)
{
    using namespace BenchWorkload;
    Options opt;
    if (!parseOptions("bench_program",
                      Flag::Seconds | Flag::Record | Flag::Maximized | Flag::NoPreview | Flag::Movies | Flag::Smaps,
                      argc, argv, &opt))
        return 2;
    // A home of its own: the settings, the last session and the recordings.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qunsetenv(xdg);

    // The program's own start-up steps (main.cpp).
    const QString noDisplay = displayProblem();
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(noDisplay));
        return 1;
    }
    prepareProcess();
    CLApplication app(argc, argv);
    setApplicationNames();
    allowScreenCaptureDevices();
    app.processEvents();
    setStyle();
    installEngineParts();
    if (!readyToMeasure())
        return 1;

    const QStringList movies = moviesIn(opt.movies, home.path());
    if (movies.isEmpty())
        return 1;
    if (!writeLastScene(movies)) {
        std::fprintf(stderr, "cannot write the last session into %s\n", qPrintable(getSettingsDir()));
        return 1;
    }
    NginxRtmpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(server.error()));
        return 1;
    }

    TestShellSeam seam; // answers the Rec dialog as an operator would
    int failed = 0;
    {
        MainWindow window;
        window.setApp(app);
        if (opt.maximized) {
            window.showMaximized();
            // Without a window manager (a bare X server) nothing maximises:
            // the window then takes the screen's free area itself.
            EventWait::spin(500);
            const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
            if (window.width() < free.width() * 9 / 10)
                window.setGeometry(free);
        } else {
            window.show();
        }
        Manager* engine = window.engine();
        if (!engine) {
            std::fprintf(stderr, "the window made no engine (no sound output?)\n");
            return 1;
        }
        MainScene* mix = engine->getMainScene();
        std::atomic<int> composed{0};
        QObject::connect(mix, &MainScene::afterDraw, mix, [&](quint32) { composed++; }, Qt::DirectConnection);
        const QList<SceneBox*> boxes = window.findChildren<SceneBox*>();
        if (boxes.size() != 1 || mix->scenes().size() != 1) {
            std::fprintf(stderr, "the last session did not come back (%d scene boxes)\n", int(boxes.size()));
            return 1;
        }
        if (!EventWait::spinUntil([&] { return composed >= 25; }, 60000)) {
            std::fprintf(stderr, "the compositor did not start\n");
            return 1;
        }
        Scene* scene = mix->scenes().first();
        // The operator turns loop on in each slot, then puts the scene on air.
        for (const QString& movie : movies) {
            auto* player = qobject_cast<AVSource*>(engine->findSource(movie));
            if (!player) {
                std::fprintf(stderr, "the engine has no source for %s\n", qPrintable(movie));
                return 1;
            }
            player->loop = true;
        }
        // The first scene restored went on air before its movies were in
        // its slots: the operator takes it off air and back on, and auto-play
        // starts them.
        if (boxes.first()->hasVisibleStyle())
            QTest::mouseClick(boxes.first()->thumbnail(), Qt::LeftButton);
        QTest::mouseClick(boxes.first()->thumbnail(), Qt::LeftButton);
        if (!boxes.first()->hasVisibleStyle()) {
            std::fprintf(stderr, "the scene did not go on air\n");
            return 1;
        }
        mix->refreshLogo(QCoreApplication::applicationDirPath() + "/../Resources/SCENES/D_three_columns_example.png",
                         "top-right", 15);
        mix->setSubtitlesImage(lowerThird(), opt.seconds + 600, 0, 0);
        if (!mix->setScrollingText(tickerText(), tickerRibbon(), 100000, 4, 0, 0, 0)) {
            std::fprintf(stderr, "the ticker did not start\n");
            return 1;
        }

        // Live, as the service page's start message does it.
        QJsonObject start;
        start["server_url"] = QString("rtmp://127.0.0.1:%1").arg(server.rtmpPort());
        start["app_name"] = "live";
        start["stream_name"] = kStreamName;
        start["bitrate"] = QString::number(kVideoKbps + kAudioKbps);
        start["size"] = QString("%1x%2").arg(kWidth).arg(kHeight);
        start["live_id"] = "NONE";
        window.onStartStream(start);
        if (!EventWait::spinUntil([&] { return window.isLive(); }, 30000)) {
            std::fprintf(stderr, "nginx did not take the stream: %s\n", qPrintable(engine->getRTMPState()));
            return 1;
        }
        if (opt.preview)
            window.onNeedShowPreviewWindow();
        else if (window.previewWindow())
            window.previewWindow()->hide();
        if (opt.record) {
            seam.dialogAnswer = QDialog::Accepted;
            seam.onDialog = [&](QDialog* d) {
                if (auto* record = qobject_cast<StartRecordDialog*>(d)) {
                    record->setFolder(home.path());
                    record->accept();
                }
            };
            QTest::mouseClick(window.recordButton(), Qt::LeftButton);
            if (!window.isRecording()) {
                std::fprintf(stderr, "the recording did not start\n");
                return 1;
            }
        }
        // Let the scene's first pictures and the windows settle.
        EventWait::spin(2000);
        MovieProgress progress(scene);
        if (!progress.start()) {
            std::fprintf(stderr, "the scene has no picture to watch\n");
            return 1;
        }

        EngineBench bench(engine);
        Heartbeat heartbeat;
        heartbeat.start();
        bench.measure(opt.seconds, progress, kProgressCheckSeconds);
        heartbeat.stop();
        QStringList previewSizes;
        for (const auto& w : PreviewPictures::instance().wanted())
            previewSizes << QString("%1x%2").arg(w.second.size.width()).arg(w.second.size.height());

        if (opt.record)
            QTest::mouseClick(window.recordButton(), Qt::LeftButton);
        window.onStopStream();
        const QString received = serverRecording(server, kStreamName);
        const ServerOffsets offsets = serverOffsets(received);
        const DistinctPictures pictures = distinctPictures(received);

        EngineBench::Gui gui;
        gui.shown = true;
        gui.longestStallMs = heartbeat.longestMs();
        gui.p99ResponseMs = heartbeat.p99LateMs();
        gui.previews = previewSizes.join(' ');
        gui.window = QString("main window %1 (%2x%3)%4")
                         .arg(opt.maximized ? "maximised" : "at its default size")
                         .arg(window.width())
                         .arg(window.height())
                         .arg(opt.preview ? ", floating preview shown" : ", no floating preview");
        bench.print("whole program", opt.record, opt.smaps, offsets, pictures, gui);

        failed += bench.printFailures(progress, kProgressCheckSeconds, offsets, pictures);
        window.close();
    }
    // As the program ends: without Qt's sound layer's static teardown.
    std::fflush(nullptr);
    _exit(failed ? 3 : 0);
}
