// Memory of animated pictures played through: a 10,000-frame small GIF as a
// logo (270 high) and a 1920x1080 GIF of 2,000 frames as the background,
// each read the way the layers read it and played through once and a bit.
// Prints the resident memory the reader added at its peak, what the frames
// would take held whole, and how fast frames came; then plays the large one
// in real time for a while and counts the ticks whose frame was not ready.
//     build/bin/bench_GIFMemory [real-time seconds, default 10]
#include "core/GIFReader.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TestGif.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

const QList<QColor> kColours{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan};

struct Case
{
    const char* name;
    QSize size;
    int frames;
    QSize want; // as the layer asks: (0, h) for a logo, the work size for a background
};

// Waits for the frame due at `now` as a caller polling every tick would.
QImage frameWhenReady(GIFReader& reader, unsigned long long now)
{
    for (;;) {
        const QImage frame = reader.getNextFrame(now);
        if (!frame.isNull())
            return frame;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void playThrough(const QString& folder, const Case& c)
{
    const QString path = folder + "/" + c.name;
    QElapsedTimer made;
    made.start();
    const QString why = TestGif::makeLong(path, c.size, c.frames, {40}, kColours);
    if (!why.isEmpty()) {
        std::printf("%s: %s\n", c.name, qPrintable(why));
        return;
    }
    std::printf("%s: %d frames of %dx%d written in %lld ms\n", c.name, c.frames, c.size.width(), c.size.height(),
                static_cast<long long>(made.elapsed()));

    const qint64 before = ProcessMemory::residentKb();
    const bool peakReset = ProcessMemory::resetPeak();
    qint64 highest = before;
    QElapsedTimer played;
    played.start();
    GIFReader reader;
    const QSize size = reader.openFile(path, c.want.width(), c.want.height());
    const qint64 opened = played.elapsed();
    const int total = c.frames + c.frames / 10;
    for (int n = 0; n < total; ++n) {
        frameWhenReady(reader, static_cast<unsigned long long>(n) * 40);
        highest = std::max(highest, ProcessMemory::residentKb());
    }
    const double seconds = played.elapsed() / 1000.0;
    const qint64 peak = peakReset ? ProcessMemory::peakKb() : highest;
    const double whole = double(size.width()) * size.height() * 4 * c.frames / (1 << 20);
    std::printf("  frames of %dx%d, %s; opened in %lld ms\n", size.width(), size.height(),
                reader.decodesAsDue() ? "decoded as due" : "held whole", static_cast<long long>(opened));
    std::printf("  %d frames played in %.1f s (%.0f frames/s)\n", total, seconds, total / seconds);
    std::printf("  resident memory added at the peak: %lld MB%s (held whole: %.0f MB)\n",
                static_cast<long long>((peak - before) / 1024), peakReset ? "" : " (sampled per frame)", whole);
}

void playInRealTime(const QString& folder, const Case& c, int seconds)
{
    GIFReader reader;
    reader.openFile(folder + "/" + c.name, c.want.width(), c.want.height());
    // One call per 40 ms tick, as the compositor makes them.
    const auto start = std::chrono::steady_clock::now();
    int ticks = 0, handed = 0, late = 0;
    unsigned long long due = 0;
    for (; ticks < seconds * 25; ++ticks) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * ticks));
        const unsigned long long now = static_cast<unsigned long long>(ticks) * 40;
        const QImage frame = reader.getNextFrame(now);
        if (!frame.isNull()) {
            ++handed;
            due += 40;
        } else if (due <= now && ticks > 0) {
            ++late; // due, but still being decoded
        }
    }
    std::printf("%s in real time at 25 fps: %d ticks, %d frames handed out, %d ticks late\n", c.name, ticks, handed,
                late);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    const int realTimeSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    std::printf("a reader holds frames whole up to %lld MB; above, %d frames ready ahead\n",
                static_cast<long long>(GIFReader::wholeFileBudget >> 20), GIFReader::aheadFrames);
    const Case small{"small.gif", QSize(64, 48), 10000, QSize(0, 270)};
    const Case large{"large.gif", QSize(1920, 1080), 2000, QSize(1920, 1080)};
    playThrough(dir.path(), small);
    playThrough(dir.path(), large);
    playInRealTime(dir.path(), large, realTimeSeconds);
    return 0;
}
