// The animated-picture reader: frame timing against the file's delays,
// scaling, row order, and files that hold no usable frame.
#include "core/GIFReader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestGif.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
