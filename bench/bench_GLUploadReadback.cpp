// Costs of the picture paths of the media core on this machine: CPU frame
// uploads by pixel code and output read-backs by size. Run by hand under an
// X server (software GL: LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=8):
//     build/bin/bench_GLUploadReadback [frames]
#include "core/FilterDrawTexture.h"
#include "core/FilterSet.h"
#include "core/OutputBuffer.h"
#include "core/VideoSource.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

class BenchSource : public VideoSource
{
public:
    void freeSource() override {}
};

// The vector comes in by value, so sorting leaves the caller's samples in order. An even count
// gives the upper of the two middle values: 50 samples yield index 25, the 26th smallest. No
// samples give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The size per pixel is passed doubled so that it stays a whole number for formats with half
// bytes. Here 8 means 4 bytes and 4 means 2, so the 6 used for code 10 makes a buffer of 1920 *
// 1080 * 6 / 2 = 6,220,800 bytes.
void benchUpload(QOpenGLContext* ctx, int code, int bytesPerPixelTimes2, int frames)
{
    const int w = 1920, h = 1080;
    std::vector<char> data(size_t(w) * h * bytesPerPixelTimes2 / 2, char(90));
    BenchSource s;
    std::vector<double> ms;
    for (int i = 1; i <= frames; ++i) {
        // Pushed before the timer starts, so the figure covers the draw and its completion but not
        // this call.
        s.pushVideoData(code, false, data.data(), w, h, int(data.size()));
        QElapsedTimer t;
        t.start();
        int ww, hh;
        s.draw(unsigned(i), &ww, &hh);
        // GL may only queue the commands; without this wait the timer would stop before the work
        // is done.
        ctx->functions()->glFinish();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("upload 1920x1080 code %d: median %.2f ms\n", code, median(ms));
}

void benchReadback(QOpenGLContext* ctx, int w, int h, int frames)
{
    std::unique_ptr<OutputBuffer> out(createIOSurfaceAndFBO(w, h));
    QOpenGLFunctions* f = ctx->functions();
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
        f->glBindFramebuffer(GL_FRAMEBUFFER, out->framebuffer());
        // Red steps through ten shades, so consecutive rounds never read back the same picture.
        f->glClearColor(0.1f * (i % 10), 0.2f, 0.3f, 1);
        f->glClear(GL_COLOR_BUFFER_BIT);
        // Completes the clear before the timer starts, or the read-back would be charged for it.
        f->glFinish();
        QElapsedTimer t;
        t.start();
        out->readBack(unsigned(i));
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("read-back %dx%d: median %.2f ms\n", w, h, median(ms));
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this attribute when the application object is built, so it has to come first.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    // Text that is not a number becomes 0 in atoi and is raised to 3 rounds.
    const int frames = argc > 1 ? std::max(3, atoi(argv[1])) : 50;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext ctx;
    if (!ctx.create() || !ctx.makeCurrent(&surface)) {
        std::fprintf(stderr, "no OpenGL context (is DISPLAY set?)\n");
        return 1;
    }
    // Declared after the context, so it is destroyed before it.
    FilterSet filters;
    FilterSet::setCurrent(&filters);
    QLoggingCategory::setFilterRules("default.debug=false");

    benchUpload(&ctx, 30, 8, frames); // BGRA
    benchUpload(&ctx, 20, 8, frames); // RGBA
    benchUpload(&ctx, 10, 6, frames); // RGB, widened on the CPU
    benchUpload(&ctx, 70, 4, frames); // YUY2, converted on the GPU
    benchReadback(&ctx, 1920, 1080, frames);
    benchReadback(&ctx, 960, 540, frames);
    return 0;
}
