// The test-pattern source and the callback source.
#include "sources/TestSource.h"
#include "sources/XMSource.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The box around every pixel brighter than the fill within `area`.
QRect litBox(const QImage& image, const QRect& area)
{
    // Uniting a null QRect with another yields the other, so the box starts at the first lit pixel
    // and grows from there. With none lit it stays empty, which the callers assert against first.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) > 64)
                box |= QRect(x, y, 1, 1);
    return box;
}

// What a real producer keeps itself.
class Producer : public XMSource
{
public:
    using XMSource::XMSource;
    bool isMuted() override { return false; }
    bool addAudioDelay(int) override { return false; }
    float getLevel() override { return 0; }
    void setLevel(float) override {}
    bool getAudioPreviewMode() override { return false; }
    void setAudioPreviewMode(bool) override {}
    using VideoSource::bufferSize;
    using VideoSource::pixelFormat;
};

} // namespace

TEST(TestSource, DrawsTheTimeAndTwoCornerCircles)
{
    TestSource source;
    // Sized without starting the thread.
    source.init(1920, 1080);
    source.stop();
    const QTime now(13, 14, 15);
    const QImage picture = source.drawPicture(now);
    ASSERT_EQ(picture.size(), QSize(1920, 1080));
    // The text opens with the object's address as a decimal number, so two sources alive at once
    // show different texts.
    EXPECT_EQ(source.pictureText(now), QString("%1 - 13:14:15").arg(quintptr(&source)));

    // Circles of 480 pixels across, centred on the two corners.
    for (const QPoint& corner : {QPoint(0, 0), QPoint(1920, 1080)}) {
        // Signs that point from the corner into the picture, so the probe below lands 100 pixels
        // inside on both axes: (100, 100) and (1820, 980), about 141 from the corner and well
        // within the radius of 240.
        const int sx = corner.x() ? -1 : 1;
        const int sy = corner.y() ? -1 : 1;
        const QRect arc = litBox(picture, QRect(corner.x() ? 1920 - 300 : 0, corner.y() ? 1080 - 300 : 0, 300, 300));
        ASSERT_FALSE(arc.isEmpty());
        // QRect's right() and bottom() are inclusive, hence the + 1: an arc reaching column 239
        // gives 240. At the other corner a left edge of 1680 gives 1920 - 1680 = 240.
        EXPECT_NEAR(corner.x() ? 1920 - arc.left() : arc.right() + 1, 240, 3);
        EXPECT_NEAR(corner.y() ? 1080 - arc.top() : arc.bottom() + 1, 240, 3);
        // Drawn, not filled.
        EXPECT_LT(qGray(picture.pixel(corner.x() + sx * 100, corner.y() + sy * 100)), 30);
    }

    // The text is 96 pixels high, centred.
    const QRect text = litBox(picture, QRect(300, 300, 1320, 480));
    // The searched area, 300 to 1619 across and 300 to 779 down, lies clear of both arcs, so only
    // the text counts.
    ASSERT_FALSE(text.isEmpty());
    EXPECT_NEAR(text.center().x(), 960, 12);
    EXPECT_NEAR(text.center().y(), 540, 40);
    EXPECT_GT(text.height(), 50);
    EXPECT_LE(text.height(), 96 + 4);

    // A second later the text differs.
    EXPECT_NE(source.drawPicture(now.addSecs(1)), picture);
}

TEST(TestSource, YieldsAboutTwentyFivePicturesASecondUntilStopped)
{
    TestSource source;
    std::atomic<int> frames{0};
    QSize size;
    QMutex sizeLock;
    // The direct connection runs this lambda in whichever thread emits, hence the atomic counter
    // and the lock around size.
    QObject::connect(&source, &TestSource::yieldFrame, &source, [&](const QImage& image) {
        QMutexLocker l(&sizeLock);
        size = image.size();
        frames++;
    }, Qt::DirectConnection);
    source.init(320, 180);
    ASSERT_TRUE(EventWait::spinUntil([&] { return frames >= 5; }, TestEnv::scaledMs(10000)));
    source.stop();
    // No picture may come after stop() has returned; at 25 a second the 200 ms below have room for
    // about five.
    const int atStop = frames;
    QThread::msleep(200);
    EXPECT_EQ(frames, atStop);
    QMutexLocker l(&sizeLock);
    EXPECT_EQ(size, QSize(320, 180));
}

TEST(XMSource, TakesPicturesFromItsCallback)
{
    Producer source("Producer");
    EXPECT_EQ(source.getTitle(), "Producer");
    source.setVolume(0.25);
    EXPECT_EQ(source.getVolume(), 0.25);

    std::vector<char> bgra(16 * 8 * 4, char(0x40));
    // The free function gets its object through the last argument; the calls further down use the
    // member directly. 16 x 8 pixels of 4 bytes make 512 bytes.
    buffer_callback(1, 30, 1, bgra.data(), 0, 0, 16, 8, int(bgra.size()), &source);
    EXPECT_EQ(QSize(source.width, source.height), QSize(16, 8));
    EXPECT_EQ(source.bufferSize, int(bgra.size()));
    EXPECT_EQ(source.pixelFormat, 30);
    EXPECT_TRUE(source.vflip);
    EXPECT_TRUE(source.audioBytes().isEmpty());

    // A picture without size or data is not taken.
    source.buffer_callback(1, 30, 1, bgra.data(), 0, 8, int(bgra.size()));
    source.buffer_callback(1, 30, 1, nullptr, 16, 8, int(bgra.size()));
    EXPECT_EQ(QSize(source.width, source.height), QSize(16, 8));
}

// Chunk i is filled with the byte i, so the contents show which callback they came from. Eleven
// add up to 4400 bytes; the twelfth drops them all and leaves only its own 400, with one log line.
TEST(XMSource, KeepsAtMostElevenCallbacksOfSound)
{
    Producer source("Producer");
    LogCapture log;
    std::vector<char> chunk(400);
    for (int i = 1; i <= 11; ++i) {
        std::fill(chunk.begin(), chunk.end(), char(i));
        source.buffer_callback(2, 0, 0, chunk.data(), 0, 0, int(chunk.size()));
        EXPECT_EQ(source.audioBytes().size(), i * 400);
    }
    EXPECT_TRUE(log.linesStartingWith("XSOURCE CLEAR AUDIO").isEmpty());
    std::fill(chunk.begin(), chunk.end(), char(12));
    source.buffer_callback(2, 0, 0, chunk.data(), 0, 0, int(chunk.size()));
    const QByteArray kept = source.audioBytes();
    EXPECT_EQ(kept, QByteArray(400, char(12)));
    EXPECT_EQ(log.linesStartingWith("XSOURCE CLEAR AUDIO").size(), 1);
}

// Each thread sends 500 blocks of 64 equal letters, one letter per thread, so a block that mixes
// letters means two callbacks interleaved. The limit may drop blocks, but only whole ones.
TEST(XMSource, SoundFromSeveralThreadsIsKeptWhole)
{
    Producer source("Producer");
    LogCapture quiet;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&source, t] {
            std::vector<char> chunk(64, char('a' + t));
            for (int i = 0; i < 500; ++i)
                source.buffer_callback(2, 0, 0, chunk.data(), 0, 0, int(chunk.size()));
        });
    for (auto& p : producers)
        p.join();
    const QByteArray kept = source.audioBytes();
    ASSERT_EQ(kept.size() % 64, 0);
    EXPECT_LE(kept.size(), 11 * 64);
    for (int i = 0; i < kept.size(); i += 64)
        EXPECT_EQ(kept.mid(i, 64), QByteArray(64, kept[i])) << "a callback's bytes were split at " << i;
}

TEST(XMSource, FreeingTellsTheProducerAndDeletesLater)
{
    QPointer<Producer> source = new Producer("Producer");
    int told = 0;
    source->releaseProducer = [&told] { told++; };
    source->freeSource();
    EXPECT_EQ(told, 1);
    // The delete is only queued, so the object outlives freeSource() until events are processed.
    EXPECT_FALSE(source.isNull());
    EventWait::spinUntil([&] { return source.isNull(); }, TestEnv::scaledMs(5000));
    // Delivers a delete that is still queued; the QPointer turns null once the object is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(source.isNull());
}
