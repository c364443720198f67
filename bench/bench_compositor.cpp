// Cost of one composed programme frame on this machine: the real compositor
// at 1920x1080 with one three-slot scene fed by moving test pictures, a
// background, a logo, a lower third and scrolling text, and the live
// (1920x1080) and recorder outputs on, read-back included. Run by hand under
// an X server (software GL):
//     . scripts/test-services.sh && zv_start_services && build-mix/bin/bench_compositor [frames] [WxH ...]
// Each WxH is a window's preview of the programme, read back once per mix
// as the windows ask (a maximised main window: 1600x900 427x240 384x216).
#include "core/EngineFactory.h"
#include "core/FilterCopy.h"
#include "core/IManager.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/MixOutputs.h"
#include "core/OutputBuffer.h"
#include "core/PreviewPictures.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "core/VideoSource.h"
#include "tests/support/MovingPattern.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

class PatternSource : public VideoSource
{
public:
    // Nothing to release here: the pixels pushed in belong to vectors in main.
    void freeSource() override {}
};

// Picks one sample by rank, without interpolating: 500 samples at p 0.5 give index 250. At p 1 the
// product would be 500, one past the end, and the clamp brings it back to 499. An empty set gives
// 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Fills the picture with a diagonal gradient from a to b and saves it in the temporary folder,
// where Qt takes the file format from the suffix of the name. The returned path is good only while
// the folder object lives.
QString writePicture(const QTemporaryDir& dir, const QString& name, QSize size, QColor a, QColor b)
{
    QImage p(size, QImage::Format_ARGB32);
    QPainter painter(&p);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    painter.fillRect(p.rect(), g);
    // Painting has to be finished before the image is saved.
    painter.end();
    const QString path = dir.filePath(name);
    p.save(path);
    return path;
}

// CPU time of the whole process (the rasterizer's threads included).
double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // Seconds and nanoseconds are joined as milliseconds: 2 s and 500,000,000 ns give 2500. With
    // several threads busy this clock runs faster than the wall clock.
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace

// Exit code 2 means a bad preview argument, 1 a failed set-up or a mix without both outputs, and 3
// a preview that never got a picture. The scene is fed and timed first; the output stage is then
// measured by itself on the same context.
int main(int argc, char** argv)
{
    // Must precede the application object: Qt creates the global share context there, and the
    // checks below depend on it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, atoi(argv[1])) : 500;
    std::vector<QSize> previews;
    for (int i = 2; i < argc; ++i) {
        // "960x540" splits into two positive numbers. "960" has one part and "0x540" a zero, and
        // toInt turns text that is no number into 0, so all such arguments end the run before the
        // engine starts.
        const QList<QByteArray> wh = QByteArray(argv[i]).split('x');
        if (wh.size() != 2 || wh[0].toInt() <= 0 || wh[1].toInt() <= 0) {
            std::fprintf(stderr, "usage: bench_compositor [frames] [WxH ...]\n");
            return 2;
        }
        previews.push_back(QSize(wh[0].toInt(), wh[1].toInt()));
    }
    // These first rounds run in full, but their times are not kept.
    const int warmUp = 25;
    QLoggingCategory::setFilterRules("default.debug=false");
    QTemporaryDir dir;

    // Installed before the engine starts, since the main scene is taken from the engine right
    // afterwards.
    EngineFactory::makeMainScene = [](QSize size) -> IMainScene* { return new MainScene(size); };
    // Outlives the engine, which frees its compositor with this context current.
    QOpenGLContext context;
    Manager engine;
    global_manager = &engine;
    engine.start(1920, 1080);
    MainScene* mix = engine.getMainScene();
    if (!QOpenGLContext::globalShareContext()) {
        std::fprintf(stderr, "no shared OpenGL context (is DISPLAY set?)\n");
        return 1;
    }
    // Sharing is settled when a context is created, so this must come before create().
    context.setShareContext(QOpenGLContext::globalShareContext());
    if (!context.create()) {
        std::fprintf(stderr, "no OpenGL context (is DISPLAY set?)\n");
        return 1;
    }
    mix->setMixContext(&context);
    mix->setBackground(writePicture(dir, "background.png", QSize(1920, 1080), Qt::darkBlue, Qt::darkCyan));
    mix->refreshLogo(writePicture(dir, "logo.png", QSize(400, 200), Qt::yellow, Qt::red), "top-right", 15);
    mix->waitForLayerPictures(30000); // decoded on the layers' own thread: measured with them in place

    // Found relative to the executable, so the run does not depend on the current folder.
    const QString schema = QCoreApplication::applicationDirPath() + "/../Resources/SCENES/D_three_columns.png";
    Scene* scene = mix->addScene(schema);
    // The code below indexes slots 0 to 2 and feeds exactly three sources.
    if (scene->sceneSlots.size() != 3) {
        std::fprintf(stderr, "scene %s has %d slots, not 3\n", qPrintable(schema), int(scene->sceneSlots.size()));
        return 1;
    }
    // All 25 pictures are drawn ahead so that drawing them costs nothing in the loop. Each takes
    // 1280 * 720 * 4 = 3,686,400 bytes, about 92 MB together.
    const int pw = 1280, ph = 720, patterns = 25;
    std::vector<std::vector<uint8_t>> pictures(patterns, std::vector<uint8_t>(size_t(pw) * ph * 4));
    for (int i = 0; i < patterns; ++i)
        MovingPattern::draw(pictures[i].data(), pw * 4, pw, ph, i);
    PatternSource sources[3];
    for (int i = 0; i < 3; ++i)
        scene->sceneSlots[i]->setSource(&sources[i]);
    mix->setActiveScene(scene);

    QImage lowerThird(1200, 160, QImage::Format_ARGB32);
    lowerThird.fill(QColor(20, 20, 20, 200));
    // The unnamed painter ends with this statement, so the image is complete and no longer being
    // painted when it is handed over below.
    QPainter(&lowerThird).fillRect(20, 20, 600, 60, Qt::white);
    mix->setSubtitlesImage(lowerThird, 3600, 0, 0);
    QImage text(3000, 60, QImage::Format_ARGB32);
    text.fill(Qt::transparent);
    QPainter(&text).fillRect(0, 10, 2800, 40, Qt::white);
    QImage ribbon(64, 60, QImage::Format_ARGB32);
    ribbon.fill(QColor(0, 0, 80, 220));
    mix->setScrollingText(text, ribbon, 1000000, 10, 0, 0, 40);

    std::vector<double> ms, cpu;
    unsigned long long tick = 0;
    // With the default 500 frames this makes 525 rounds and keeps 500 samples.
    for (int i = 0; i < warmUp + frames; ++i) {
        for (int s = 0; s < 3; ++s) {
            // The slots run seven pictures apart, so they never show the same one, and each
            // changes every round. At i = 20 they get pictures 20, 2 and 9.
            std::vector<uint8_t>& p = pictures[(i + s * 7) % patterns];
            sources[s].pushVideoData(30, true, reinterpret_cast<char*>(p.data()), pw, ph, int(p.size()));
        }
        // Set to null each round, so a buffer from the previous mix cannot pass the check below.
        PixelBuffer *live = nullptr, *rec = nullptr;
        QElapsedTimer t;
        // The CPU clock is read outside the wall timer on both sides, which keeps the cost of
        // reading it out of the frame time.
        const double cpuBefore = processCpuMs();
        t.start();
        mix->makeMix(tick, true, &live, 1920, 1080, true, &rec, 1920, 1080, false, nullptr, false, nullptr, 960, 540);
        const double took = double(t.nsecsElapsed()) / 1e6;
        const double cpuTook = processCpuMs() - cpuBefore;
        // The time stamp moves on by 40 per mix however long the mix took; the loop does not wait
        // between frames.
        tick += 40;
        if (!live || !rec) {
            std::fprintf(stderr, "frame %d: no output picture\n", i);
            return 1;
        }
        // The windows' previews, as widgets ask for them (any address will
        // do), once the first mix has made the programme's texture.
        if (i == 0)
            for (const QSize& size : previews) {
                PreviewPictures::Want want;
                want.texture = mix->programmeTexture();
                want.size = size;
                // The address of the element in previews is the key, and the same address is used
                // to fetch the picture after the loop. The vector must therefore not be changed in
                // between, and the loop must go by reference: a copy would not have the element's
                // address.
                PreviewPictures::instance().want(&size, want);
            }
        // The previews were asked for in round 0, so they are already registered for every
        // recorded round.
        if (i >= warmUp) {
            ms.push_back(took);
            cpu.push_back(cpuTook);
        }
    }
    std::printf("compositor 1920x1080, 3 slots, background, logo, lower third, ticker, live 1920x1080 + recorder:\n");
    if (!previews.empty()) {
        QStringList read;
        // Lists what is registered, not what was typed on the command line.
        for (const auto& w : PreviewPictures::instance().wanted())
            read << QString("%1x%2").arg(w.second.size.width()).arg(w.second.size.height());
        int delivered = 0;
        for (const QSize& size : previews)
            delivered += PreviewPictures::instance().picture(&size).serial > 0;
        std::printf("  previews of the programme read back each mix: %s (%d of %d delivered)\n", qPrintable(read.join(' ')),
                    delivered, int(previews.size()));
        if (delivered != int(previews.size())) {
            std::fprintf(stderr, "FAILED: a preview got no picture\n");
            return 3;
        }
    }
    // Cores are the CPU median over the wall median: 40 ms of CPU in a 10 ms frame print as 4.0.
    // The floor of 0.001 prevents a division by zero.
    std::printf("  %d frames: median %.2f ms, p95 %.2f ms per composed frame (read-back included), "
                "CPU median %.1f ms (%.1f cores), LP_NUM_THREADS=%s\n",
                frames, percentile(ms, 0.5), percentile(ms, 0.95), percentile(cpu, 0.5),
                percentile(cpu, 0.5) / std::max(0.001, percentile(ms, 0.5)),
                qEnvironmentVariableIsSet("LP_NUM_THREADS") ? qgetenv("LP_NUM_THREADS").constData() : "unset");

    // The output stage alone, two 1920x1080 outputs from a finished
    // programme: as built (one shared read-back, rows turned by it) against
    // one mirroring pass and one read-back per output.
    {
        QOffscreenSurface surface;
        surface.create();
        // The GL calls below need this context current on this thread.
        context.makeCurrent(&surface);
        QOpenGLFunctions* gl = context.functions();
        std::unique_ptr<OutputBuffer> programme(createIOSurfaceAndFBO(1920, 1080));
        gl->glBindFramebuffer(GL_FRAMEBUFFER, programme->framebuffer());
        gl->glClearColor(0.2f, 0.4f, 0.6f, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        FilterCopy copier;
        MixOutputs shared;
        std::unique_ptr<OutputBuffer> own[2] = {std::unique_ptr<OutputBuffer>(createIOSurfaceAndFBO(1920, 1080)),
                                                std::unique_ptr<OutputBuffer>(createIOSurfaceAndFBO(1920, 1080))};
        std::vector<double> asBuilt, perOutput;
        // Half as many rounds as above: 500 frames give 250, each measuring both ways.
        for (unsigned i = 1; i <= unsigned(frames / 2); ++i) {
            // Drains work left from the previous round so that it is not billed to the first
            // measurement.
            gl->glFinish();
            QElapsedTimer t;
            t.start();
            shared.render(MixOutputs::Air, 1920, 1080, programme.get(), &copier, i);
            shared.render(MixOutputs::Rec, 1920, 1080, programme.get(), &copier, i);
            asBuilt.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            for (auto& out : own) {
                gl->glBindFramebuffer(GL_FRAMEBUFFER, out->framebuffer());
                // The viewport is twice the output and shifted so that clip coordinates 0 to 1
                // cover it exactly: x 0 lands on pixel 0 and x 1 on 1920, and likewise 0 and 1080
                // in height.
                gl->glViewport(-1920, -1080, 3840, 2160);
                copier.copy(programme->texture(), QSize(1920, 1080), QSize(1920, 1080), true);
                out->readBack(i);
            }
            perOutput.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("  output stage, live + recorder at 1920x1080: shared read-back median %.2f ms, "
                    "a pass and a read-back per output median %.2f ms\n",
                    percentile(asBuilt, 0.5), percentile(perOutput, 0.5));
        // Done while the context is still current, hence before doneCurrent.
        shared.releaseAll();
        context.doneCurrent();
    }
    // The engine is a local object, so the global pointer is cleared before it is destroyed.
    global_manager = nullptr;
    return 0;
}
