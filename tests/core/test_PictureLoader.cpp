// Pictures read with a bound on memory: hostile files (a header stating a
// huge size, a GIF whose canvas dwarfs its frame, a strip that would grow
// huge at a logo's height, a FIFO named as a picture) refused before
// decoding by every reader, and large pictures decoded scaled to the size
// they are wanted at.
#include "core/BKGManager.h"
#include "core/GIFReader.h"
#include "core/LogoManager.h"
#include "core/PictureLoader.h"
#include "core/Scene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TestGif.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (char byte : bytes) {
        crc ^= uchar(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian(quint32 v)
{
    QByteArray out(4, 0);
    qToBigEndian(v, out.data());
    return out;
}

QByteArray pngChunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type) + data;
    return bigEndian(quint32(data.size())) + body + bigEndian(crc32(body));
}

// A PNG whose header states `size` (RGBA, 8 bits) over the pixel data of a
// few rows: some eighty bytes standing for gigabytes.
QByteArray pngHeaderOnly(QSize size)
{
    QByteArray header = bigEndian(quint32(size.width())) + bigEndian(quint32(size.height()));
    header.append("\x08\x06\x00\x00\x00", 5);
    const QByteArray pixels = qCompress(QByteArray(64, '\0')).mid(4); // a zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", pixels) +
           pngChunk("IEND", QByteArray());
}

class PictureLoaderTest : public ::testing::Test
{
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }
    QString gifWithScreen(const QString& name, QSize screen)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(TestGif::makeWithScreen(path, screen));
        return path;
    }

    QTemporaryDir dir;
};

// Peak resident growth in MB while `work` runs; -1 when the peak cannot be
// reset on this kernel.
template <typename Work>
qint64 peakGrowthMb(Work work)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow of the pages touched counts in the resident
    // size several times over: no figure there.
    work();
    return -1;
#endif
    const qint64 before = ProcessMemory::residentKb();
    if (!ProcessMemory::resetPeak())
        return -1;
    work();
    return (ProcessMemory::peakKb() - before) / 1024;
}

} // namespace

TEST(PictureLimits, SidesAndPixelsBothBound)
{
    const struct { QSize size; bool allowed; } cases[] = {
        {{16384, 6103}, true},  // 99,991,552 pixels
        {{16384, 6104}, false}, // 100,007,936
        {{10000, 10000}, true}, {{10000, 10001}, false},
        {{16385, 1}, false},    {{1, 16385}, false},
        {{1, 1}, true},         {{0, 10}, false}, {{-1, -1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PictureLoader::withinLimits(c.size), c.allowed) << c.size.width() << "x" << c.size.height();
}

TEST_F(PictureLoaderTest, HostilePicturesAreRefusedBeforeDecoding)
{
    QImage strip(16000, 2, QImage::Format_Mono);
    strip.fill(1);
    ASSERT_TRUE(strip.save(dir.filePath("strip.png")));

    const QSize work(1920, 1080), logo(0, 270);
    const struct { const char* name; QByteArray bytes; QString path; QSize want; } cases[] = {
        {"header 100000 x 100000", pngHeaderOnly(QSize(100000, 100000)), "huge.png", work},
        {"one side too long", pngHeaderOnly(QSize(16385, 16)), "long.png", work},
        {"108 megapixels", pngHeaderOnly(QSize(12000, 9000)), "many.png", work},
        {"PPM header", QByteArray("P6\n30000 30000\n255\n") + QByteArray(16, '\0'), "huge.ppm", work},
        // Rendered whole this would fill 1.6 GB.
        {"SVG canvas", "<svg xmlns='http://www.w3.org/2000/svg' width='20000' height='20000'>"
                       "<rect width='10' height='10' fill='red'/></svg>", "huge.svg", work},
        // A 1 x 1 frame on a 16000 x 16000 screen: the decoder fills a 1 GB canvas.
        {"GIF canvas", QByteArray(), gifWithScreen("screen.gif", QSize(16000, 16000)), work},
        // Small, but as a logo 270 high it would be 2,160,000 wide.
        {"strip as a logo", QByteArray(), dir.filePath("strip.png"), logo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.bytes.isEmpty() ? c.path : write(c.path, c.bytes);
        LogCapture log;
        QImage picture;
        const qint64 growth = peakGrowthMb([&] { picture = PictureLoader::load(path, c.want); });
        EXPECT_TRUE(picture.isNull());
        EXPECT_EQ(log.linesStartingWith("PICTURE TOO LARGE, REFUSED:").size(), 1) << log.lines().join("\n").toStdString();
        if (growth >= 0)
            EXPECT_LT(growth, 64) << "MB allocated for a refused picture";
    }
}

TEST_F(PictureLoaderTest, OnlyRegularFilesAreRead)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
    const QString fifo = dir.filePath("pipe.png");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Should a reader open the FIFO after all, this writer lets it go on.
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
    });

    for (const QString& path : {dir.filePath("folder.png"), fifo}) {
        LogCapture log;
        EXPECT_TRUE(PictureLoader::load(path).isNull());
        EXPECT_EQ(log.linesStartingWith("PICTURE NOT A REGULAR FILE, REFUSED:").size(), 1) << path.toStdString();
    }
    // Releases the writer.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (fd >= 0)
        ::close(fd);

    // A file that is no picture is not a refusal: the caller says why.
    LogCapture log;
    EXPECT_TRUE(PictureLoader::load(write("notes.png", "plain text")).isNull());
    EXPECT_TRUE(PictureLoader::load(dir.filePath("missing.png")).isNull());
    EXPECT_TRUE(PictureLoader::load("").isNull());
    EXPECT_TRUE(log.linesStartingWith("PICTURE").isEmpty()) << log.lines().join("\n").toStdString();
}

TEST_F(PictureLoaderTest, EveryPictureReaderRefusesThem)
{
    const QString png = write("huge.png", pngHeaderOnly(QSize(40000, 40000)));
    const QString gif = gifWithScreen("huge.gif", QSize(16000, 16000));
    // Schemas: the two-image kind with a hostile slot map, the per-slot kind
    // with hostile scene and slot pictures.
    QImage plain(64, 36, QImage::Format_RGB32);
    plain.fill(Qt::white);
    ASSERT_TRUE(plain.save(dir.filePath("two.png")));
    ASSERT_TRUE(QFile::copy(png, dir.filePath("two_slots.png")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("tpl"));
    ASSERT_TRUE(QFile::copy(png, dir.filePath("tpl/scene.png")));
    ASSERT_TRUE(QFile::copy(png, dir.filePath("tpl/slot_1.png")));

    const QSize work(640, 360);
    const QImage builtIn(":WS_BKG");
    const struct { const char* reader; std::function<void()> read; int refusals; } cases[] = {
        {"GIF reader", [&] { EXPECT_EQ(GIFReader().openFile(gif, 0, 270), QSize(-1, -1)); }, 1},
        {"still logo", [&] {
             LogoManager logo(work);
             logo.refreshLogo(png, "top-left", 25);
             ASSERT_TRUE(logo.waitForPicture(30000));
             EXPECT_FALSE(logo.visible);
         }, 1},
        {"animated logo", [&] {
             LogoManager logo(work);
             logo.refreshLogo(gif, "top-left", 25);
             ASSERT_TRUE(logo.waitForPicture(30000));
             EXPECT_FALSE(logo.visible);
         }, 1},
        {"still background", [&] {
             BKGManager background(work);
             background.setBackground(png);
             ASSERT_TRUE(background.waitForPicture(30000));
             EXPECT_EQ(background.image.size(), builtIn.size()); // the built-in default instead
         }, 1},
        {"first frame as background", [&] {
             BKGManager background(work);
             background.setBackground(dir.filePath("HUGE.GIF"));
             ASSERT_TRUE(background.waitForPicture(30000));
             EXPECT_EQ(background.image.size(), builtIn.size());
         }, 1},
        {"animated background", [&] {
             BKGManager background(work);
             background.setBackground(gif);
             ASSERT_TRUE(background.waitForPicture(30000));
             EXPECT_EQ(background.gif.getFrameCount(), 0);
         }, 1},
        {"slot map", [&] {
             Scene scene(work, nullptr);
             scene.setSchema(dir.filePath("two.png"));
             EXPECT_FALSE(scene.schemaImage.isNull());
             EXPECT_TRUE(scene.sceneSlots.isEmpty());
         }, 1},
        {"scene and slot pictures", [&] {
             Scene scene(work, nullptr);
             scene.setSchema(dir.filePath("tpl/scene.png"));
             EXPECT_TRUE(scene.schemaImage.isNull());
             EXPECT_TRUE(scene.sceneSlots.isEmpty());
         }, 2},
    };
    ASSERT_TRUE(QFile::copy(gif, dir.filePath("HUGE.GIF")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        LogCapture log;
        const qint64 growth = peakGrowthMb(c.read);
        EXPECT_EQ(log.linesStartingWith("PICTURE TOO LARGE, REFUSED:").size(), c.refusals)
            << log.lines().join("\n").toStdString();
        if (growth >= 0)
            EXPECT_LT(growth, 64) << "MB allocated for a refused picture";
    }
}

TEST_F(PictureLoaderTest, PicturesWantedSmallerDecodeScaled)
{
    // Top half red, bottom half blue: the scaled picture must keep both.
    auto halves = [](QSize size) {
        QImage image(size, QImage::Format_RGB32);
        QPainter p(&image);
        p.fillRect(0, 0, size.width(), size.height() / 2, QColor(255, 0, 0));
        p.fillRect(0, size.height() / 2, size.width(), size.height() - size.height() / 2, QColor(0, 0, 255));
        return image;
    };
    {
        // 24 megapixels: 96 MB as decoded whole.
        const QImage large = halves(QSize(6000, 4000));
        ASSERT_TRUE(large.save(dir.filePath("large.png")));
        ASSERT_TRUE(large.save(dir.filePath("large.jpg"), nullptr, 90));
    }
    ASSERT_TRUE(halves(QSize(400, 200)).save(dir.filePath("small.png")));
    write("drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
                         "<rect width='20' height='5' fill='#ff0000'/><rect y='5' width='20' height='5' "
                         "fill='#0000ff'/></svg>");

    const struct { const char* file; QSize want; QSize size; bool large; } cases[] = {
        {"large.png", QSize(0, 270), QSize(405, 270), true},     // a logo: height kept, aspect kept
        {"large.jpg", QSize(1920, 1080), QSize(1920, 1080), true}, // a background: stretched
        {"small.png", QSize(0, 270), QSize(540, 270), false},    // smaller pictures grow as before
        {"small.png", QSize(), QSize(400, 200), false},
        {"drawing.svg", QSize(0, 540), QSize(1080, 540), false}, // drawn at the wanted size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.want.width()) + "x" +
                     std::to_string(c.want.height()));
        QImage picture;
        const qint64 growth = peakGrowthMb([&] { picture = PictureLoader::load(dir.filePath(c.file), c.want); });
        ASSERT_EQ(picture.size(), c.size);
        const auto near = [](QColor got, QColor want) {
            return std::abs(got.red() - want.red()) < 16 && std::abs(got.green() - want.green()) < 16 &&
                   std::abs(got.blue() - want.blue()) < 16;
        };
        EXPECT_TRUE(near(picture.pixelColor(2, 2), QColor(255, 0, 0))) << "top";
        EXPECT_TRUE(near(picture.pixelColor(c.size.width() - 3, c.size.height() - 3), QColor(0, 0, 255)))
            << "bottom";
        // Decoded whole, the large ones would take 96 MB and more.
        if (c.large && growth >= 0)
            EXPECT_LT(growth, 48) << "MB at the peak";
    }
}
