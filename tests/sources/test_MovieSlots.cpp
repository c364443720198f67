// Movies in scene slots, read back from the composed programme: the colours
// of each pixel layout a decoder hands over, cropped and keyed movie slots,
// and the picture after a move to the start and after a loop. Also the
// YUV-to-RGB arithmetic the slots' pass uses.
#include "core/FilterDrawYUV.h"
#include "sources/AVSource.h"
#include "tests/support/EventWait.h"
#include "tests/support/FrameCounterMedia.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RealSourcesEngine.h"
#include "tests/support/TestEnv.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Quadrants of the test pictures, clear of the limits of either range.
const QColor kTopLeft(200, 40, 40);
const QColor kTopRight(40, 180, 60);
const QColor kBottomLeft(50, 60, 200);
const QColor kBottomRight(230, 230, 230);
constexpr int kTolerance = 12;

int waitMs()
{
    return TestEnv::scaledMs(20000);
}

bool near(QColor a, QColor b, int tolerance = kTolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string text(QColor c)
{
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
}

// The four quadrants' colours at their centres, top row first.
std::vector<QColor> quadrants(const QImage& picture)
{
    const int w = picture.width(), h = picture.height();
    return {picture.pixelColor(w / 4, h / 4), picture.pixelColor(3 * w / 4, h / 4),
            picture.pixelColor(w / 4, 3 * h / 4), picture.pixelColor(3 * w / 4, 3 * h / 4)};
}

bool shows(const QImage& picture, const std::vector<QColor>& expected)
{
    if (picture.isNull())
        return false;
    const std::vector<QColor> seen = quadrants(picture);
    for (size_t i = 0; i < seen.size(); ++i)
        if (!near(seen[i], expected[i]))
            return false;
    return true;
}

class MovieSlots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE(dir.isValid());
        QImage quad(64, 36, QImage::Format_RGB32);
        QPainter p(&quad);
        p.fillRect(0, 0, 32, 18, kTopLeft);
        p.fillRect(32, 0, 32, 18, kTopRight);
        p.fillRect(0, 18, 32, 18, kBottomLeft);
        p.fillRect(32, 18, 32, 18, kBottomRight);
        p.end();
        ASSERT_TRUE(quad.save(dir.filePath("quad.png")));
    }

    // A one-second movie of the quadrant picture at `size`, with `args`
    // choosing the layout and the codec.
    QString makeQuadMovie(const QString& name, QSize size, const QStringList& args)
    {
        const QString path = dir.filePath(name);
        const QStringList in = {"-loop", "1", "-framerate", "25", "-i", dir.filePath("quad.png"), "-t", "1"};
        const QStringList scale = {"-vf", QString("scale=%1:%2:flags=neighbor").arg(size.width()).arg(size.height())};
        QString error;
        if (!FrameCounterMedia::makeFile(path, in + scale + args, &error)) {
            ADD_FAILURE() << error.toStdString();
            return QString();
        }
        return path;
    }

    // A movie in the only slot of the scene on air; the source.
    AVSource* onAir(RealSourcesEngine& engine, const QString& path, SceneSlot** slotOut = nullptr)
    {
        SceneSlot* slot = engine.oneSlotOnAir();
        if (!slot)
            return nullptr;
        slot->insertSource("VIDEO", path, QVariant());
        if (slotOut)
            *slotOut = slot;
        return qobject_cast<AVSource*>(engine.manager.findSource(path));
    }

    // Waits for a composed picture that `done` accepts; the last one seen.
    QImage waitFor(RealSourcesEngine& engine, const std::function<bool(const QImage&)>& done)
    {
        QImage last;
        EventWait::spinUntil([&] {
            last = engine.tap->last();
            return !last.isNull() && done(last);
        }, waitMs());
        return last;
    }

    LogCapture quiet;
    QTemporaryDir dir;
};

// Each layout a decoder gives shows its colours the right way up: the
// range, the matrix, the chroma size and the sample depth all count.
TEST_F(MovieSlots, EachPixelLayoutShowsItsColours)
{
    const QStringList lossless = {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0"};
    const QStringList ffv1 = {"-c:v", "ffv1"};
    struct Case
    {
        const char* what;
        QString file;
        QSize size;
        QStringList args;
    };
    const std::vector<Case> cases = {
        {"yuv420p", "420.mp4", {64, 36}, lossless + QStringList{"-pix_fmt", "yuv420p"}},
        {"yuvj420p (full range)", "420j.mp4", {64, 36}, lossless + QStringList{"-pix_fmt", "yuvj420p"}},
        {"yuv422p", "422.mp4", {64, 36}, lossless + QStringList{"-pix_fmt", "yuv422p"}},
        {"yuv444p", "444.mp4", {64, 36}, lossless + QStringList{"-pix_fmt", "yuv444p"}},
        {"yuv420p10le", "420p10.mp4", {64, 36}, lossless + QStringList{"-pix_fmt", "yuv420p10le"}},
        {"yuv420p, BT.709 matrix", "709.mp4", {64, 36},
         QStringList{"-vf", "scale=64:36:flags=neighbor:out_color_matrix=bt709", "-colorspace", "bt709"} + lossless
             + QStringList{"-pix_fmt", "yuv420p"}},
        {"yuv420p of odd size", "odd.mkv", {63, 35}, ffv1 + QStringList{"-pix_fmt", "yuv420p"}},
        {"yuv411p (converted on the CPU)", "411.mkv", {64, 36}, ffv1 + QStringList{"-pix_fmt", "yuv411p"}},
    };
    const std::vector<QColor> expected = {kTopLeft, kTopRight, kBottomLeft, kBottomRight};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case's own scale filter goes after the common one and wins.
        const QString path = makeQuadMovie(c.file, c.size, c.args);
        ASSERT_FALSE(path.isEmpty());
        RealSourcesEngine engine;
        AVSource* src = onAir(engine, path);
        ASSERT_NE(src, nullptr);
        ASSERT_TRUE(engine.startComposing());
        const QImage seen = waitFor(engine, [&](const QImage& p) { return shows(p, expected); });
        const std::vector<QColor> got = quadrants(seen);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(near(got[i], expected[i])) << "quadrant " << i << ": " << text(got[i]) << " for "
                                                   << text(expected[i]);
    }
}

// A cropped movie slot shows only what the crop keeps; taking the crop away
// shows the whole picture again.
TEST_F(MovieSlots, CroppedMovieSlotShowsTheCroppedPart)
{
    const QString path = makeQuadMovie("crop.mp4", {64, 36}, {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                                                              "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(path.isEmpty());
    RealSourcesEngine engine;
    SceneSlot* slot = nullptr;
    AVSource* src = onAir(engine, path, &slot);
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(engine.startComposing());
    const std::vector<QColor> whole = {kTopLeft, kTopRight, kBottomLeft, kBottomRight};
    ASSERT_TRUE(shows(waitFor(engine, [&](const QImage& p) { return shows(p, whole); }), whole));

    // The bottom-right quadrant (y counts from the box's bottom).
    slot->crop(QRectF(0.5, 0.0, 0.5, 0.5));
    const std::vector<QColor> cropped(4, kBottomRight);
    const QImage seen = waitFor(engine, [&](const QImage& p) { return shows(p, cropped); });
    for (const QColor& c : quadrants(seen))
        EXPECT_TRUE(near(c, kBottomRight)) << text(c);

    slot->resetCrop();
    EXPECT_TRUE(shows(waitFor(engine, [&](const QImage& p) { return shows(p, whole); }), whole));
}

// The chroma key works on a movie slot: the green quadrant shows the key's
// background, the rest is untouched; with the key off the green is back.
TEST_F(MovieSlots, ChromaKeyedMovieSlotShowsTheBackgroundForGreen)
{
    const QString path = makeQuadMovie("key.mp4", {64, 36}, {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                                                             "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(path.isEmpty());
    RealSourcesEngine engine;
    AVSource* src = onAir(engine, path);
    ASSERT_NE(src, nullptr);
    const QColor magenta(255, 0, 255);
    QImage background(2, 2, QImage::Format_ARGB32);
    background.fill(magenta);
    src->chroma.smooth = 0.1f;
    src->chroma.sumSmooth = 0.2f;
    src->chroma.setPendingBackground(background);
    src->chroma.enabled = true;
    ASSERT_TRUE(engine.startComposing());

    const std::vector<QColor> keyed = {kTopLeft, magenta, kBottomLeft, kBottomRight};
    const QImage seen = waitFor(engine, [&](const QImage& p) { return shows(p, keyed); });
    const std::vector<QColor> got = quadrants(seen);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(near(got[i], keyed[i])) << "quadrant " << i << ": " << text(got[i]);

    src->chroma.enabled = false;
    const std::vector<QColor> whole = {kTopLeft, kTopRight, kBottomLeft, kBottomRight};
    EXPECT_TRUE(shows(waitFor(engine, [&](const QImage& p) { return shows(p, whole); }), whole));
}

// Frame-counter movies in a slot: a move to the start shows the first
// picture again and holds it while paused; a looping movie comes round to
// its first pictures and goes on from there.
TEST_F(MovieSlots, SeekAndLoopShowTheRightPicture)
{
    const QString path = dir.filePath("counter.mp4");
    QString error;
    ASSERT_TRUE(FrameCounterMedia::makeFile(path,
                                            {"-f", "lavfi", "-i", FrameCounterMedia::graph(64, 36, 25, 1.6, false),
                                             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                            &error))
        << error.toStdString();
    RealSourcesEngine engine;
    AVSource* src = onAir(engine, path);
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(engine.startComposing());
    auto frameShown = [&](const QImage& p) { return p.isNull() ? -1 : FrameCounterMedia::frameNumber(p); };

    // Paused at the start: the first picture.
    EXPECT_EQ(frameShown(waitFor(engine, [&](const QImage& p) { return frameShown(p) >= 0; })), 0);
    src->play();
    ASSERT_GE(frameShown(waitFor(engine, [&](const QImage& p) { return frameShown(p) >= 10; })), 10);

    src->pause();
    src->restartVideo();
    EXPECT_EQ(frameShown(waitFor(engine, [&](const QImage& p) { return frameShown(p) == 0; })), 0);
    // Still the first picture some pictures later.
    EXPECT_EQ(frameShown(engine.nextPictures(5)), 0);

    // Round the end (40 pictures) and on again.
    src->loop = true;
    src->play();
    ASSERT_GE(frameShown(waitFor(engine, [&](const QImage& p) { return frameShown(p) >= 30; })), 30);
    const int afterLoop = frameShown(waitFor(engine, [&](const QImage& p) {
        const int n = frameShown(p);
        return n >= 0 && n < 10;
    }));
    EXPECT_GE(afterLoop, 0);
    EXPECT_LT(afterLoop, 10);
    const int further = frameShown(waitFor(engine, [&](const QImage& p) {
        const int n = frameShown(p);
        return n > afterLoop && n < 30;
    }));
    EXPECT_GT(further, afterLoop);
}

// A source that is handed decoded frames, as the movie player hands them.
class PlanesSource : public VideoSource
{
public:
    void freeSource() override {}
};

// A small 4:2:0 picture whose memory tells when its last holder lets go.
struct HeldFrame
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16 * 8 + 2 * 8 * 4, 128);
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    VideoPlanes planes() const
    {
        VideoPlanes p;
        p.width = 16;
        p.height = 8;
        p.chromaWidth = 8;
        p.chromaHeight = 4;
        p.data[0] = bytes.data();
        p.data[1] = bytes.data() + 16 * 8;
        p.data[2] = bytes.data() + 16 * 8 + 8 * 4;
        p.stride[0] = 16;
        p.stride[1] = p.stride[2] = 8;
        p.owner = alive;
        return p;
    }
};

class PlanesHandOver : public GLTest
{
};

// The decoder gets its frame back as soon as the picture is on the GPU, not
// when the next one comes; the slots go on drawing the uploaded picture.
TEST_F(PlanesHandOver, AFrameGoesBackOnceUploadedAndThePictureStays)
{
    PlanesSource src;
    HeldFrame first;
    std::weak_ptr<int> firstHeld = first.alive;
    src.pushVideoPlanes(first.planes());
    first.alive.reset();
    EXPECT_FALSE(firstHeld.expired()) << "the source holds the frame until it is drawn";

    for (unsigned frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(testing::Message() << "output frame " << frame);
        src.drawForMix(frame);
        EXPECT_TRUE(firstHeld.expired());
        EXPECT_TRUE(src.drawnPlanar);
        EXPECT_EQ(src.drawnWidth, 16);
        EXPECT_EQ(src.drawnHeight, 8);
        EXPECT_NE(src.drawnPlanes.planes[0], 0u);
    }

    HeldFrame second;
    std::weak_ptr<int> secondHeld = second.alive;
    src.pushVideoPlanes(second.planes());
    second.alive.reset();
    src.drawForMix(3);
    EXPECT_TRUE(secondHeld.expired());
    EXPECT_TRUE(src.drawnPlanar);

    // Without its textures (a source started again, one going away) there is
    // nothing to draw until a new frame comes.
    src.releaseGLObjects();
    src.drawForMix(4);
    EXPECT_FALSE(src.drawnPlanar);
    EXPECT_EQ(src.drawnWidth, 0);
}

// The arithmetic of the slots' pass: reference colours of each range, depth
// and matrix come out as the RGB they stand for.
TEST(YUVConversion, ReferenceColoursComeOutRight)
{
    struct Case
    {
        const char* what;
        int depth;
        bool full;
        bool bt709;
        int y, u, v; // samples at the depth
        double r, g, b;
    };
    const std::vector<Case> cases = {
        {"8-bit limited white", 8, false, false, 235, 128, 128, 1, 1, 1},
        {"8-bit limited black", 8, false, false, 16, 128, 128, 0, 0, 0},
        {"8-bit full white", 8, true, false, 255, 128, 128, 1, 1, 1},
        {"8-bit full black", 8, true, false, 0, 128, 128, 0, 0, 0},
        {"10-bit limited white", 10, false, false, 940, 512, 512, 1, 1, 1},
        {"10-bit limited black", 10, false, false, 64, 512, 512, 0, 0, 0},
        // Red as each matrix codes it.
        {"BT.601 limited red", 8, false, false, 81, 90, 240, 1, 0, 0},
        {"BT.709 limited red", 8, false, true, 63, 102, 240, 1, 0, 0},
        {"BT.601 full red", 8, true, false, 76, 85, 255, 1, 0, 0},
        {"BT.709 limited blue", 8, false, true, 32, 240, 118, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FilterDrawYUV::Conversion m = FilterDrawYUV::conversion(c.depth, c.full, c.bt709);
        const double top = std::ldexp(1.0, c.depth) - 1;
        const QVector3D s = QVector3D(float(c.y / top), float(c.u / top), float(c.v / top)) - m.offset;
        EXPECT_NEAR(QVector3D::dotProduct(s, m.r), c.r, 0.01);
        EXPECT_NEAR(QVector3D::dotProduct(s, m.g), c.g, 0.01);
        EXPECT_NEAR(QVector3D::dotProduct(s, m.b), c.b, 0.01);
    }
}

} // namespace
