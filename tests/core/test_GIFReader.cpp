// The animated-picture reader: frame timing against the file's delays,
// scaling, row order, files that hold no usable frame, and files too large
// to hold decoded, whose frames are decoded as they come due.
#include "core/GIFReader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TestGif.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

namespace {

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255);

class GIFReaderTest : public ::testing::Test
{
protected:
    QString gif(const QString& name, const QList<QColor>& colours, const QList<int>& delays,
                QSize size = QSize(40, 30))
    {
        const QString path = dir.filePath(name);
        const QString why = TestGif::make(path, colours, delays, size);
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        return path;
    }

    // Which of the colours a frame shows: the picture's top half is the
    // frame's colour, and the reader stores rows bottom first.
    static int frameIndex(const QImage& frame, const QList<QColor>& colours)
    {
        if (frame.isNull())
            return -1;
        const QColor top = frame.pixelColor(frame.width() / 2, frame.height() - 1);
        const QColor bottom = frame.pixelColor(frame.width() / 2, 0);
        EXPECT_EQ(frame.format(), QImage::Format_RGBA8888);
        EXPECT_GT(bottom.red() + bottom.green() + bottom.blue(), 3 * 240) << "bottom row is not white";
        for (int i = 0; i < colours.size(); ++i) {
            const QColor c = colours[i];
            if (std::abs(top.red() - c.red()) < 40 && std::abs(top.green() - c.green()) < 40 &&
                std::abs(top.blue() - c.blue()) < 40)
                return i;
        }
        return -2;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(GIFReaderTest, HandsOutEachFrameWhenItsTimeComes)
{
    const QList<QColor> colours{kRed, kGreen, kBlue};
    GIFReader reader;
    ASSERT_EQ(reader.openFile(gif("three.gif", colours, {100, 200, 300}), 0, 0), QSize(40, 30));
    ASSERT_EQ(reader.getFrameCount(), 3);

    // Due times 100, 300, 600, 700, 900, 1200: each from the previous due time.
    const struct { unsigned long long now; int frame; } steps[] = {
        {0, 0}, {50, -1}, {100, 1}, {299, -1}, {300, 2}, {600, 0}, {900, 1},
        {900, 2}, {1199, -1}, {1200, 0}, // 900 was also due: frame 2 until 1200
    };
    for (const auto& s : steps)
        EXPECT_EQ(frameIndex(reader.getNextFrame(s.now), colours), s.frame) << "at " << s.now;
}

TEST_F(GIFReaderTest, CatchesUpOneFramePerCallWhenTheCallerFallsBehind)
{
    const QList<QColor> colours{kRed, kGreen, kBlue};
    GIFReader reader;
    ASSERT_GT(reader.openFile(gif("three.gif", colours, {100, 200, 300}), 0, 0).width(), 0);
    ASSERT_EQ(frameIndex(reader.getNextFrame(0), colours), 0);

    // Due times run 100, 300, 600 and then every 600 ms the same three
    // offsets: 16 whole rounds up to 9600, then 9700 and 9900 still count.
    int handed = 0;
    int expected = 1;
    for (QImage frame = reader.getNextFrame(10000); !frame.isNull(); frame = reader.getNextFrame(10000)) {
        ASSERT_EQ(frameIndex(frame, colours), expected) << "frame " << handed;
        expected = (expected + 1) % 3;
        ASSERT_LT(++handed, 1000);
    }
    EXPECT_EQ(handed, 50);
    // Caught up: the next due time is 10200.
    EXPECT_TRUE(reader.getNextFrame(10199).isNull());
    EXPECT_FALSE(reader.getNextFrame(10200).isNull());
}

TEST_F(GIFReaderTest, SeekToBeginRestartsFromTheFirstFrameAtThatCall)
{
    const QList<QColor> colours{kRed, kGreen, kBlue};
    GIFReader reader;
    ASSERT_GT(reader.openFile(gif("three.gif", colours, {100, 200, 300}), 0, 0).width(), 0);
    reader.getNextFrame(0);
    reader.getNextFrame(100);

    reader.seekToBegin();
    EXPECT_EQ(frameIndex(reader.getNextFrame(5000), colours), 0);
    EXPECT_EQ(frameIndex(reader.getNextFrame(5099), colours), -1);
    EXPECT_EQ(frameIndex(reader.getNextFrame(5100), colours), 1);
}

TEST_F(GIFReaderTest, AStillPictureRepeatsItsOnlyFrame)
{
    QImage png(40, 30, QImage::Format_RGB32);
    png.fill(Qt::white);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 40; ++x)
            png.setPixelColor(x, y, kGreen);
    const QString pngPath = dir.filePath("still.png");
    ASSERT_TRUE(png.save(pngPath));

    // A one-frame GIF repeats after its delay; a PNG has no delay and so
    // hands its frame to every call.
    const struct { QString path; QList<unsigned long long> times; QList<int> frames; } cases[] = {
        {gif("one.gif", {kGreen}, {200}), {0, 100, 199, 200, 300, 400}, {0, -1, -1, 0, -1, 0}},
        {pngPath, {0, 0, 40, 80}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        GIFReader reader;
        ASSERT_EQ(reader.openFile(c.path, 0, 0), QSize(40, 30)) << c.path.toStdString();
        for (int i = 0; i < c.times.size(); ++i)
            EXPECT_EQ(frameIndex(reader.getNextFrame(c.times[i]), {kGreen}), c.frames[i])
                << c.path.toStdString() << " at " << c.times[i];
    }
}

TEST_F(GIFReaderTest, ScalesEveryFrameAsAsked)
{
    const QString path = gif("big.gif", {kRed, kBlue}, {100, 100}, QSize(400, 300));
    const struct { int width, height; QSize size; } cases[] = {
        {0, 540, QSize(720, 540)},  // height only: aspect kept
        {100, 50, QSize(100, 50)},  // both: stretched
        {0, 0, QSize(400, 300)},    // neither: as in the file
        {100, 0, QSize(400, 300)},  // a width alone does not scale
    };
    GIFReader reader; // one reader for all: each file replaces the frames before
    for (const auto& c : cases) {
        EXPECT_EQ(reader.openFile(path, c.width, c.height), c.size) << c.width << "x" << c.height;
        EXPECT_EQ(reader.getFrameCount(), 2);
        const QImage first = reader.getNextFrame(0);
        EXPECT_EQ(first.size(), c.size);
        EXPECT_EQ(frameIndex(first, {kRed, kBlue}), 0);
    }
}

TEST_F(GIFReaderTest, FilesWithoutAUsableFrameGiveNoFrames)
{
    const QString empty = dir.filePath("empty.gif");
    ASSERT_TRUE(TestGif::makeWithoutFrames(empty));
    const QString garbage = dir.filePath("garbage.gif");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a'));
    }
    const QString truncatedHeader = dir.filePath("cut.gif");
    {
        QFile whole(gif("whole.gif", {kRed, kGreen}, {100, 100}));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile cut(truncatedHeader);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(whole.read(10)); // inside the screen descriptor
    }

    for (const QString& path : {empty, garbage, truncatedHeader, dir.filePath("missing.gif")}) {
        LogCapture log;
        GIFReader reader;
        EXPECT_EQ(reader.openFile(path, 0, 0), QSize(-1, -1)) << path.toStdString();
        EXPECT_EQ(reader.getFrameCount(), 0);
        EXPECT_TRUE(reader.getNextFrame(0).isNull());
        EXPECT_TRUE(reader.getNextFrame(1000).isNull());
        EXPECT_EQ(log.linesStartingWith("GIF NO FRAMES:").size(), 1) << path.toStdString();
    }
}

// ---- files too large to hold decoded: frames decoded as they come due -------

namespace {

const QList<QColor> kCycle{kRed, kGreen, kBlue, QColor(255, 255, 0), QColor(255, 0, 255)};

// Hands out what getNextFrame gives at `now`, asking again while the frame
// due is still being decoded (a reader decoding as due never waits itself).
QImage frameWhenReady(GIFReader& reader, unsigned long long now)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QImage frame = reader.getNextFrame(now);
        if (!frame.isNull() || waited.elapsed() > 30000)
            return frame;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// 41 frames (a prime: the colours and delays cycle out of step with the
// loop) stretched to 1920 x 1080 take 340 MB: above what a reader holds.
class GIFReaderAsDueTest : public GIFReaderTest
{
protected:
    static constexpr int kFrames = 41;
    const QList<int> delays{100, 200, 300};

    void SetUp() override
    {
        path = dir.filePath("long.gif");
        const QString why = TestGif::makeLong(path, QSize(64, 36), kFrames, delays, kCycle);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_EQ(reader.openFile(path, 1920, 1080), QSize(1920, 1080));
        ASSERT_TRUE(reader.decodesAsDue());
        ASSERT_EQ(reader.getFrameCount(), kFrames);
    }

    int delayOf(int frame) const { return delays[frame % delays.size()]; }
    int colourOf(int frame) const { return frame % kFrames % kCycle.size(); }

    QString path;
    GIFReader reader;
};

} // namespace

TEST_F(GIFReaderAsDueTest, PlaysEveryFrameInOrderOnItsDueTimeAndLoops)
{
    ASSERT_EQ(frameIndex(reader.getNextFrame(0), kCycle), colourOf(0));
    unsigned long long due = delayOf(0);
    // Twice round: frame 0 comes back after frame 40, decoded again.
    for (int n = 1; n <= 2 * kFrames + 2; ++n) {
        const int frame = n % kFrames;
        // Not due yet: nothing, however far the decoder has got.
        std::this_thread::sleep_for(std::chrono::milliseconds(n % 10 == 0 ? 20 : 0));
        ASSERT_TRUE(reader.getNextFrame(due - 1).isNull()) << "frame " << n << " before its time";
        ASSERT_EQ(frameIndex(frameWhenReady(reader, due), kCycle), colourOf(frame)) << "frame " << n;
        due += delayOf(frame);
    }
}

TEST_F(GIFReaderAsDueTest, CatchesUpOneFramePerCallAndRestartsFromFrameZero)
{
    ASSERT_EQ(frameIndex(reader.getNextFrame(0), kCycle), colourOf(0));
    // Every frame due by 10,000 comes, in order, one per call, then none.
    unsigned long long due = delayOf(0);
    int handed = 0;
    while (due <= 10000) {
        const int frame = (handed + 1) % kFrames;
        ASSERT_EQ(frameIndex(frameWhenReady(reader, 10000), kCycle), colourOf(frame)) << "frame " << handed;
        due += delayOf(frame);
        ++handed;
    }
    EXPECT_GT(handed, kFrames); // round the loop
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(reader.getNextFrame(10000).isNull()) << "caught up: the next is due at " << due;

    // The first frame is held: a restart hands it out at once, then frame 1
    // on its time, decoded from the start of the file again.
    reader.seekToBegin();
    EXPECT_EQ(frameIndex(reader.getNextFrame(20000), kCycle), colourOf(0));
    EXPECT_TRUE(reader.getNextFrame(20099).isNull());
    EXPECT_EQ(frameIndex(frameWhenReady(reader, 20100), kCycle), colourOf(1));
    EXPECT_EQ(frameIndex(frameWhenReady(reader, 20300), kCycle), colourOf(2));
}

TEST_F(GIFReaderAsDueTest, ReplacingOrDroppingAReaderMidPlayStopsItsDecoder)
{
    frameWhenReady(reader, 0);
    frameWhenReady(reader, 100);
    // A layer swaps a new file in and drops the old reader with its thread.
    GIFReader other;
    ASSERT_EQ(other.openFile(gif("small.gif", {kBlue, kGreen}, {100, 100}), 0, 0), QSize(40, 30));
    reader.swap(other);
    EXPECT_FALSE(reader.decodesAsDue());
    EXPECT_TRUE(other.decodesAsDue());
    EXPECT_EQ(frameIndex(reader.getNextFrame(0), {kBlue, kGreen}), 0);
    EXPECT_EQ(frameIndex(frameWhenReady(other, 300), kCycle), colourOf(2)); // the old one plays on where it was
    // Opening another file over a reader decoding as due ends its decoder.
    EXPECT_EQ(other.openFile(path, 0, 0), QSize(64, 36));
    EXPECT_FALSE(other.decodesAsDue());
}

TEST_F(GIFReaderTest, LongOrLargeAnimationsPlayInBoundedMemory)
{
    // Held whole, the first would take 80 x 8.3 MB = 660 MB, the second
    // 10,000 x 240 x 180 x 4 = 1.7 GB. A reader decoding as due holds a
    // few frames: 200 MB is a wide margin over what it needs.
    const struct { const char* name; QSize size; int frames; QSize want; } cases[] = {
        {"wide.gif", QSize(1920, 1080), 80, QSize(0, 0)},
        {"many.gif", QSize(40, 30), 10000, QSize(0, 180)},
    };
    const qint64 bound = 200 + ProcessMemory::allocatorSlackMb();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        const QString why = TestGif::makeLong(path, c.size, c.frames, {40}, kCycle);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();

        const qint64 before = ProcessMemory::residentKb();
        if (!ProcessMemory::resetPeak())
            GTEST_SKIP() << "this kernel does not let a process reset its peak memory";
        {
            GIFReader reader;
            ASSERT_GT(reader.openFile(path, c.want.width(), c.want.height()).width(), 0);
            EXPECT_TRUE(reader.decodesAsDue());
            EXPECT_EQ(reader.getFrameCount(), c.frames);
            // Once round and a little: the loop reads the file again.
            for (int n = 0; n < c.frames + 10; ++n)
                ASSERT_FALSE(frameWhenReady(reader, static_cast<unsigned long long>(n) * 40).isNull()) << n;
        }
        const qint64 growth = (ProcessMemory::peakKb() - before) / 1024;
        EXPECT_LT(growth, bound) << "MB more at the peak than before opening";
        std::printf("%s: %lld MB at the peak (bound %lld MB)\n", c.name, static_cast<long long>(growth),
                    static_cast<long long>(bound));
    }
}
