// The logo and background layers: logo placement, the background's choice of
// picture, and both drawn into a small framebuffer and read back.
#include "core/BKGManager.h"
#include "core/LogoManager.h"
#include "tests/core/FilterSetTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestGif.h"

#include <QElapsedTimer>
#include <QFile>
#include <QOpenGLTexture>
#include <QPainter>
#include <QTemporaryDir>
#include <QVector2D>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Drives the logo and background layers in two ways: by reading their fields after a load, and by
// drawing them with OpenGL and checking pixels. A test writes its pictures or GIFs to a temporary
// folder, hands a path to setBackground or refreshLogo, and waits with waitForPicture before it
// looks at the result. The drawing tests then call beforeDraw with a time, which brings the
// layer's texture up to date, and compose both layers into a framebuffer. Picture rows count from
// the top but GL rows from the bottom, so expected positions are converted between the two.
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255);

// A picture of four coloured quadrants (top-left, top-right, bottom-left,
// bottom-right), so that position and row order both show.
QImage quadrants(int w, int h, const QColor c[4])
{
    // A QImage made from a size starts with undefined pixels, so the four rectangles must cover it
    // completely. The right and bottom parts take the remainder for that reason: a width of 5
    // splits into 2 and 3.
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, c[0]);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, c[1]);
    p.fillRect(0, h / 2, w / 2, h - h / 2, c[2]);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, c[3]);
    return img;
}

// The largest difference of any colour channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    // Both pictures go to RGB32 so that a difference in storage format or alpha does not count.
    // The loops use the first picture's size, so the caller must check that the sizes match
    // beforehand.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int most = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return most;
}

// For a matrix that scales and moves the unit square, (0, 0) gives the lower-left corner, which is
// the translation alone, and (1, 1) gives that corner plus the scaled width and height.
QPointF corner(const QMatrix4x4& m, float x, float y)
{
    return m.map(QPointF(x, y));
}

// Writes test files into a folder that is deleted with the fixture. The helpers return a path, so
// they use EXPECT: the ASSERT macros return without a value and compile only in functions
// returning void.
class LayerFiles : public ::testing::Test
{
protected:
    QString png(const QString& name, const QImage& img)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path));
        return path;
    }
    QString gif(const QString& name, const QList<QColor>& colours, const QList<int>& delays, QSize size)
    {
        const QString path = dir.filePath(name);
        const QString why = TestGif::make(path, colours, delays, size);
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        return path;
    }
    // The name ends in .png but the content is text, so a check that the file exists passes and
    // the decoding is what fails. The QFile closes when the function returns, so the text is on
    // disk before the caller uses the path.
    QString notAPicture()
    {
        const QString path = dir.filePath("notes.png");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is text, not a picture\n");
        return path;
    }
    QString noFramesGif()
    {
        const QString path = dir.filePath("empty.gif");
        EXPECT_TRUE(TestGif::makeWithoutFrames(path));
        return path;
    }

    QTemporaryDir dir;
};

} // namespace

// Checks the scaled size and the matrix together. The height is a percentage of the work height
// and the width follows the picture's 2:1 shape: 10 % of 1080 gives 108 high and 216 wide.
TEST_F(LayerFiles, LogoSizeAndCornerFollowPositionAndPercent)
{
    QImage logo(400, 200, QImage::Format_RGB32);
    logo.fill(kBlue);
    const QString file = png("logo.png", logo);

    const struct {
        QSize work;
        const char* position;
        // Zero or a negative value selects the default, which is 25 % for the 16:9 work size and
        // 15 % for the square one.
        int percent;
        QSize size; // the logo picture after scaling
        // The logo's lower-left corner as fractions of the frame, with y pointing up. A left logo
        // starts at 0.008 and a right one ends at 0.992; a bottom one starts at 0.012 and a top
        // one ends at 0.988. So the 50 % right-hand case starts at 0.992 - 1080 / 1920 = 0.4295.
        float tx, ty;
    } cases[] = {
        // 1080 x 25 % = 270 high; 540 / 1920 = 0.28125, 270 / 1080 = 0.25
        {{1920, 1080}, "top-right", 0, {540, 270}, 0.992f - 0.28125f, 0.988f - 0.25f},
        {{1920, 1080}, "top-right", 100, {2160, 1080}, 0.0f, 0.0f}, // full height: no corner, no margin
        {{1920, 1080}, "bottom-right", 50, {1080, 540}, 0.992f - 0.5625f, 0.012f},
        {{1920, 1080}, "top-left", 10, {216, 108}, 0.008f, 0.988f - 0.1f},
        {{1920, 1080}, "bottom-left", 25, {540, 270}, 0.008f, 0.012f},
        {{1920, 1080}, "centre", 25, {540, 270}, 0.008f, 0.012f}, // unknown words: bottom-left
        {{1920, 1080}, "top-left", 15, {324, 162}, 0.008f, 0.988f - 0.15f},
        // Square work size: 15 % by default, 1080 x 15 % = 162
        {{1080, 1080}, "top-left", -1, {324, 162}, 0.008f, 0.988f - 0.15f},
        {{1080, 1080}, "bottom-right", 0, {324, 162}, 0.992f - 0.3f, 0.012f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.work.width() << "x" << c.work.height() << " " << c.position
                                        << " " << c.percent);
        LogoManager layer(c.work);
        layer.refreshLogo(file, c.position, c.percent);
        // The fields below are read only once the wait has succeeded; ASSERT leaves the test
        // otherwise, as the values would mean nothing.
        ASSERT_TRUE(layer.waitForPicture(30000));
        EXPECT_TRUE(layer.visible);
        EXPECT_TRUE(layer.needsUpload);
        EXPECT_FALSE(layer.animated);
        EXPECT_EQ(QSize(layer.logoWidth, layer.logoHeight), c.size);
        EXPECT_EQ(layer.image.size(), c.size);
        // The cast comes before the division because 540 / 1920 in integers would be 0.
        const float sx = float(c.size.width()) / c.work.width();
        const float sy = float(c.size.height()) / c.work.height();
        const QPointF low = corner(layer.matrix, 0, 0), high = corner(layer.matrix, 1, 1);
        EXPECT_NEAR(low.x(), c.tx, 1e-5);
        EXPECT_NEAR(low.y(), c.ty, 1e-5);
        EXPECT_NEAR(high.x(), c.tx + sx, 1e-5);
        EXPECT_NEAR(high.y(), c.ty + sy, 1e-5);
    }
}

TEST_F(LayerFiles, LogoHidesForHiddenAndForFilesThatDoNotLoad)
{
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(kGreen);
    const QString good = png("logo.png", logo);
    const QString noFrames = noFramesGif();
    const QString text = notAPicture();

    LogoManager layer(QSize(1920, 1080));
    EXPECT_FALSE(layer.visible);
    layer.refreshLogo(good, "top-left", 25);
    ASSERT_TRUE(layer.waitForPicture(30000));
    ASSERT_TRUE(layer.visible);
    // A copy, not a reference, so that the comparison further down can detect a change to the
    // layer's own matrix.
    const QMatrix4x4 shown = layer.matrix;

    // Empty file or position: the logo stays as it was.
    layer.refreshLogo("", "bottom-right", 25);
    ASSERT_TRUE(layer.waitForPicture(30000));
    layer.refreshLogo(good, "", 25);
    ASSERT_TRUE(layer.waitForPicture(30000));
    EXPECT_TRUE(layer.visible);
    // The first of the two calls asked for bottom-right, so an unchanged matrix proves that its
    // position was ignored along with its empty file.
    EXPECT_EQ(layer.matrix, shown);

    // A null log text means that no log line is checked: hiding on request is not a failure to
    // load.
    const struct { QString file; const char* position; const char* log; } hiding[] = {
        {good, "hidden", nullptr},
        {dir.filePath("missing.png"), "top-left", "LOGO NOT LOADED"},
        {text, "top-left", "LOGO NOT LOADED"},
        {noFrames, "top-left", "LOGO NOT LOADED"},
    };
    for (const auto& c : hiding) {
        // Every case starts again from a logo that shows. Without this the first case would leave
        // the layer hidden and the later ones would pass without doing anything.
        layer.refreshLogo(good, "top-left", 25);
        ASSERT_TRUE(layer.waitForPicture(30000));
        ASSERT_TRUE(layer.visible);
        // Made after the good logo has loaded and anew for each case, so that the count of one
        // belongs to the refresh under test.
        LogCapture log;
        layer.refreshLogo(c.file, c.position, 25);
        ASSERT_TRUE(layer.waitForPicture(30000));
        EXPECT_FALSE(layer.visible) << c.file.toStdString() << " " << c.position;
        if (c.log)
            EXPECT_EQ(log.linesStartingWith(c.log).size(), 1) << c.file.toStdString();
    }
}

// Covers the choice between the given file, the built-in wide or square picture, and GIF playback.
// An empty path, a missing file and an unreadable one all end with a built-in picture, and the
// layer is enabled in each case.
TEST_F(LayerFiles, BackgroundPicksItsPicture)
{
    const QColor four[4] = {kRed, kGreen, kBlue, QColor(255, 255, 255)};
    const QString picture = png("picture.png", quadrants(80, 40, four));
    // A GIF named in upper case is read as a still picture: its first frame.
    const QString upperGif = gif("ANIM.GIF", {kBlue, kRed}, {100, 100}, QSize(80, 40));
    const QString lowerGif = gif("anim.gif", {kGreen, kRed, kBlue}, {100, 100, 100}, QSize(80, 40));
    const QString text = notAPicture();

    BKGManager probe(QSize(64, 36)); // compiles in the built-in pictures
    const QImage wide(":WS_BKG"), square(":WS_SQ_BKG");
    ASSERT_FALSE(wide.isNull());
    ASSERT_FALSE(square.isNull());
    // Builds the reference: rows turned upside down for GL's bottom-up order, then stretched to
    // the work size without keeping the shape. A default QSize is invalid (-1 x -1) and means that
    // the picture keeps its own size.
    auto prepared = [](const QImage& img, QSize size) {
        const QImage flipped = img.mirrored(false, true);
        return size.isValid() ? flipped.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : flipped;
    };

    const struct {
        QSize work;
        QString path;
        bool animated;
        QImage expected; // the still picture as the layer should hold it
    } cases[] = {
        {{64, 36}, "", false, prepared(wide, {64, 36})},
        {{64, 36}, dir.filePath("missing.jpg"), false, prepared(wide, {64, 36})},
        {{36, 36}, "", false, prepared(square, {36, 36})},
        {{64, 36}, text, false, prepared(wide, QSize())}, // exists but no picture: not scaled
        {{64, 36}, picture, false, prepared(QImage(picture), {64, 36})},
        {{64, 36}, upperGif, false, prepared(QImage(upperGif), {64, 36})},
        {{64, 36}, lowerGif, true, QImage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " at " + std::to_string(c.work.width()));
        BKGManager layer(c.work);
        EXPECT_FALSE(layer.enabled);
        layer.setBackground(c.path);
        ASSERT_TRUE(layer.waitForPicture(30000));
        EXPECT_TRUE(layer.enabled);
        EXPECT_TRUE(layer.needsUpload);
        EXPECT_EQ(layer.animated, c.animated);
        if (c.animated) {
            EXPECT_EQ(layer.gif.getFrameCount(), 3);
            EXPECT_EQ(layer.gif.getNextFrame(0).size(), c.work); // stretched to the work size
            // An animated case carries a null expected picture, so the still comparison below must
            // not run for it.
            continue;
        }
        ASSERT_FALSE(layer.image.isNull());
        // This has to stop the case on a mismatch, since largestDifference reads both pictures at
        // the first one's coordinates.
        ASSERT_EQ(layer.image.size(), c.expected.size());
        // Pictures wanted smaller decode scaled, whose averaging may differ
        // from QImage's by a step or two.
        EXPECT_LE(largestDifference(layer.image, c.expected), 2);
    }
    EXPECT_EQ(BKGManager(QSize(1920, 1080)).defaultBkgName(), ":WS_BKG");
    EXPECT_EQ(BKGManager(QSize(1080, 1080)).defaultBkgName(), ":WS_SQ_BKG");
}

namespace {

// The compositor's use of the layers on a 64 x 36 programme: background over
// the whole frame, then the logo through its matrix, blended.
class LayerDrawTest : public FilterSetTest
{
protected:
    static constexpr int W = 64, H = 36;

    void SetUp() override
    {
        FilterSetTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function alone, so it
        // has to be looked for here before any GL object is made.
        if (IsSkipped() || HasFatalFailure())
            return;
        target = GLTestContext::makeTarget(W, H);
    }
    void TearDown() override
    {
        // Deleting a framebuffer needs its GL context, so it goes before the base class takes its
        // turn.
        target.reset();
        FilterSetTest::TearDown();
    }

    // Draws in the order background, logo, because the logo is blended over what is already there.
    // A layer whose texture id is 0 is left out, and without a background the black clear colour
    // stays. The returned picture has the bottom row first.
    QImage compose(BKGManager& background, LogoManager* logo)
    {
        gl->bindTarget(target.get(), QColor(0, 0, 0, 255));
        FilterDrawTexture* f = filters->filter.get();
        if (background.textureId) {
            f->ensure_activated();
            f->vertices = FilterDrawTexture::unitSquare;
            f->texture = background.textureId;
            f->width = W;
            f->height = H;
            f->draw(0);
        }
        if (logo) {
            // Held until the logo has been drawn, so that visibility, texture, matrix and size
            // belong to one logo. The filter gets the address of the matrix, not a copy, which is
            // why the lock must also cover draw.
            QMutexLocker lock(&logo->mutex);
            if (logo->visible && logo->textureId) {
                gl->gl()->glEnable(GL_BLEND);
                gl->gl()->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                f->ensure_activated();
                f->vertices = FilterDrawTexture::unitSquare;
                f->texture = logo->textureId;
                f->matrix = &logo->matrix;
                f->width = logo->logoWidth;
                f->height = logo->logoHeight;
                f->draw(0);
                gl->gl()->glDisable(GL_BLEND);
            }
        }
        f->deactivate();
        // Read while the framebuffer is still bound; after release the pixels would come from
        // another target.
        QImage out = gl->readPixels(W, H);
        target->release();
        return out;
    }

    // Read-back row y is GL row y, counted from the bottom.
    static int glRow(int topRow) { return H - 1 - topRow; }

    std::unique_ptr<QOpenGLFramebufferObject> target;
    QTemporaryDir dir;
};

} // namespace

TEST_F(LayerDrawTest, BackgroundAndLogoLandWhereTheCpuReferenceSays)
{
    const QColor four[4] = {kRed, kGreen, kBlue, QColor(255, 255, 255)};
    const QString bkgPath = dir.filePath("bkg.png");
    // Twice the work size in both directions, so the layer has to scale it down while the quadrant
    // borders stay at the middle of the frame.
    ASSERT_TRUE(quadrants(128, 72, four).save(bkgPath));
    const QColor logoColours[4] = {QColor(255, 255, 0), QColor(255, 255, 0), QColor(0, 255, 255),
                                   QColor(0, 255, 255)};
    const QString logoPath = dir.filePath("logo.png");
    ASSERT_TRUE(quadrants(40, 20, logoColours).save(logoPath)); // yellow over cyan

    BKGManager background(QSize(W, H));
    LogoManager logo(QSize(W, H));
    background.setBackground(bkgPath);
    ASSERT_TRUE(background.waitForPicture(30000));
    logo.refreshLogo(logoPath, "top-right", 50); // 18 high: 36 x 18
    ASSERT_TRUE(logo.waitForPicture(30000));
    // The wait only makes the pictures ready. The textures are made here, and compose would skip a
    // layer that has none.
    background.beforeDraw(0);
    logo.beforeDraw(0);
    ASSERT_NE(background.textureId, 0u);
    ASSERT_NE(logo.textureId, 0u);
    const QImage out = compose(background, &logo);

    // CPU reference: the background's quadrants at the work size; the logo
    // spans x from (0.992 - 36/64) W to 0.992 W and, from the top, rows
    // 0.012 H to 0.512 H, yellow in its upper half.
    const double lx0 = (0.992 - 36.0 / W) * W, lx1 = 0.992 * W;
    const double ly0 = 0.012 * H, ly1 = 0.512 * H; // from the top
    for (int top = 0; top < H; ++top) {
        for (int x = 0; x < W; ++x) {
            const double cx = x + 0.5, cy = top + 0.5;
            // Skip pixels within one of an edge: linear filtering blends there.
            auto near = [](double v, double edge) { return std::abs(v - edge) < 1.0; };
            // The logo's edges are skipped along their whole column or row, even outside the logo,
            // which costs a few pixels but keeps the test simple.
            if (near(cx, W / 2.0) || near(cy, H / 2.0) || near(cx, lx0) || near(cx, lx1) || near(cy, ly0) ||
                near(cy, ly1) || near(cy, (ly0 + ly1) / 2))
                continue;
            // The index is 0 or 2 for the upper or lower half plus 0 or 1 for left or right. Row
            // 30 from the top at x = 10 gives 2 + 0, the blue bottom-left quadrant.
            QColor expected = four[(top < H / 2 ? 0 : 2) + (x < W / 2 ? 0 : 1)];
            if (cx > lx0 && cx < lx1 && cy > ly0 && cy < ly1)
                expected = cy < (ly0 + ly1) / 2 ? logoColours[0] : logoColours[2];
            ASSERT_TRUE(pixelNear(out, x, glRow(top), expected, 2)) << "x " << x << " row from top " << top;
        }
    }
}

// Follows one GIF through more than a full loop and checks both the frame on show and that the
// texture id never changes.
TEST_F(LayerDrawTest, AnimatedLogoIsMadeOnceThenRefilledWhenAFrameIsDue)
{
    const QList<QColor> colours{kRed, kGreen, kBlue};
    const QString path = dir.filePath("logo.gif");
    const QString why = TestGif::make(path, colours, {100, 200, 300}, QSize(40, 30));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    BKGManager background(QSize(W, H));
    LogoManager logo(QSize(W, H));
    background.setBackground(""); // built-in default under the logo
    ASSERT_TRUE(background.waitForPicture(30000));
    logo.refreshLogo(path, "bottom-left", 50); // 18 high: 24 x 18 from (0.5, 0.4)
    ASSERT_TRUE(logo.waitForPicture(30000));
    ASSERT_TRUE(logo.animated);
    ASSERT_EQ(QSize(logo.logoWidth, logo.logoHeight), QSize(24, 18));

    // Inside the logo's upper (coloured) half, in GL rows from the bottom.
    const int px = 12, py = 14;
    GLuint made = 0;
    // The delays add up to 600: frame 0 shows from 0, frame 1 from 100 and frame 2 from 300, then
    // it starts over. Time 720 is therefore 120 into the second loop, which is frame 1.
    const struct { unsigned long long time; int frame; } ticks[] = {
        {0, 0}, {40, 0}, {80, 0}, {120, 1}, {280, 1}, {320, 2}, {560, 2}, {600, 0}, {680, 0}, {720, 1},
    };
    for (const auto& t : ticks) {
        background.beforeDraw(t.time);
        logo.beforeDraw(t.time);
        if (!made)
            made = logo.textureId;
        EXPECT_EQ(logo.textureId, made) << "the texture is refilled, not remade, at " << t.time;
        const QImage out = compose(background, &logo);
        EXPECT_TRUE(pixelNear(out, px, py, colours[t.frame], 40)) << "at " << t.time;
        // The logo's rows run from about 0.4 to 18.4 from the bottom and its halves meet near 9.4,
        // so row 2 lies in the white half and row 14 in the coloured one.
        EXPECT_TRUE(pixelNear(out, px, 2, QColor(255, 255, 255), 40)) << "white lower half at " << t.time;
    }
}

// The 20 x 10 frames are 2:1 and the frame is 16:9, so colour near the left and right edges as
// well as top and bottom shows that the picture is stretched to fill, not fitted with bars.
TEST_F(LayerDrawTest, AnimatedBackgroundStretchesEveryFrame)
{
    const QList<QColor> colours{kBlue, kGreen};
    const QString path = dir.filePath("bkg.gif");
    const QString why = TestGif::make(path, colours, {100, 100}, QSize(20, 10));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    BKGManager background(QSize(W, H));
    background.beforeDraw(0);
    EXPECT_EQ(background.textureId, 0u) << "nothing until a background is set";
    background.setBackground(path);
    ASSERT_TRUE(background.waitForPicture(30000));
    // The times sit on the borders: 99 still belongs to the first frame, 100 is already the
    // second, and 200 is the full length, so it wraps to the first.
    for (const auto& t : {std::make_pair(0ull, 0), std::make_pair(99ull, 0), std::make_pair(100ull, 1),
                          std::make_pair(200ull, 0)}) {
        background.beforeDraw(t.first);
        const QImage out = compose(background, nullptr);
        // Top half in the frame's colour, bottom half white, whole frame wide.
        EXPECT_TRUE(pixelNear(out, 2, glRow(2), colours[t.second], 40)) << t.first;
        EXPECT_TRUE(pixelNear(out, W - 3, glRow(H / 2 - 3), colours[t.second], 40)) << t.first;
        EXPECT_TRUE(pixelNear(out, W - 3, glRow(H - 3), QColor(255, 255, 255), 40)) << t.first;
    }
}

TEST_F(LayerDrawTest, GifWithoutFramesLeavesNoLayer)
{
    const QString empty = dir.filePath("empty.gif");
    ASSERT_TRUE(TestGif::makeWithoutFrames(empty));

    BKGManager background(QSize(W, H));
    background.setBackground("");
    ASSERT_TRUE(background.waitForPicture(30000));
    background.beforeDraw(0);
    // A texture must exist first, or the later checks for 0 could not tell that it was dropped.
    ASSERT_NE(background.textureId, 0u);

    LogCapture log;
    background.setBackground(empty);
    ASSERT_TRUE(background.waitForPicture(30000));
    // The tick after the load is where the old texture goes, so the previous background does not
    // linger when its replacement has nothing to show.
    background.beforeDraw(40);
    EXPECT_EQ(background.textureId, 0u);
    EXPECT_FALSE(background.texture);
    EXPECT_EQ(log.linesStartingWith("BACKGROUND GIF HAS NO FRAMES").size(), 1);
    // A further tick must not bring a texture back.
    background.beforeDraw(80);
    EXPECT_EQ(background.textureId, 0u);

    // A logo that shows keeps its texture when hidden; a GIF without frames hides it.
    QImage pic(40, 20, QImage::Format_RGB32);
    pic.fill(kRed);
    const QString logoPath = dir.filePath("logo.png");
    ASSERT_TRUE(pic.save(logoPath));
    LogoManager logo(QSize(W, H));
    logo.refreshLogo(logoPath, "top-left", 50);
    ASSERT_TRUE(logo.waitForPicture(30000));
    logo.beforeDraw(0);
    const GLuint made = logo.textureId;
    ASSERT_NE(made, 0u);
    logo.refreshLogo(logoPath, "hidden", 50);
    ASSERT_TRUE(logo.waitForPicture(30000));
    // Ticking a hidden logo leaves its texture id alone, so visibility has to be checked
    // separately from the id, as compose does.
    logo.beforeDraw(40);
    EXPECT_FALSE(logo.visible);
    EXPECT_EQ(logo.textureId, made);
    logo.refreshLogo(empty, "top-left", 50);
    ASSERT_TRUE(logo.waitForPicture(30000));
    EXPECT_FALSE(logo.visible);
}

// Frame and texture share a height of 18 but differ in width, 24 against 36. An upload that went
// by the texture's size would read 648 pixels from a frame that holds 432.
TEST_F(LayerDrawTest, AFrameOfAnotherSizeRemakesTheTextureInsteadOfOverrunningIt)
{
    QImage pic(40, 20, QImage::Format_RGB32);
    pic.fill(kRed);
    const QString logoPath = dir.filePath("logo.png");
    ASSERT_TRUE(pic.save(logoPath));
    const QString gifPath = dir.filePath("logo.gif");
    const QString why = TestGif::make(gifPath, {kBlue, kGreen}, {100, 100}, QSize(40, 30));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    LogoManager logo(QSize(W, H));
    logo.refreshLogo(logoPath, "bottom-left", 50); // 36 x 18 still
    ASSERT_TRUE(logo.waitForPicture(30000));
    logo.beforeDraw(0);
    ASSERT_EQ(logo.texture->width(), 36);

    // Loading a GIF on its own swaps the frames in without asking for an
    // upload: its first frame (24 x 18) must not be written into the 36 x 18 texture.
    EXPECT_EQ(logo.loadAnimatedLogo(gifPath, 18), QSize(24, 18));
    // The new size has to be noticed from the frame itself here. Time 40 is within the first
    // frame's delay of 100, so the colour expected below is blue.
    logo.beforeDraw(40);
    ASSERT_TRUE(logo.texture);
    EXPECT_EQ(QSize(logo.texture->width(), logo.texture->height()), QSize(24, 18));
    const QImage shown = showTexture(logo.textureId, 24, 18);
    EXPECT_TRUE(pixelNear(shown, 12, 14, kBlue, 40));
}

// Checks playback when frames are decoded during the show: each must arrive in the end, in the
// same texture, and a still picture must be able to take over.
TEST_F(LayerDrawTest, ABackgroundTooLargeToHoldPlaysItsFramesAsTheyComeDue)
{
    // 41 frames stretched to 1920 x 1080 would take 340 MB held whole.
    const QList<QColor> colours{kRed, kGreen, kBlue};
    const QString path = dir.filePath("long.gif");
    const QString why = TestGif::makeLong(path, QSize(64, 36), 41, {100}, colours);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QSize work(1920, 1080);
    BKGManager background(work);
    background.setBackground(path);
    ASSERT_TRUE(background.waitForPicture(30000));
    ASSERT_TRUE(background.animated);
    // Guards the test's own premise: if the frames were held whole, the loop below would pass
    // without touching decoding on demand.
    ASSERT_TRUE(background.gif.decodesAsDue());

    // The frame's colour at the top of the picture (the last GL row).
    auto shown = [&] { return showTexture(background.textureId, work.width(), work.height()); };
    background.beforeDraw(0);
    const GLuint made = background.textureId;
    ASSERT_NE(made, 0u);
    ASSERT_TRUE(pixelNear(shown(), 100, work.height() - 10, colours[0], 40));
    for (int n = 1; n <= 4; ++n) {
        // A frame still being decoded comes at a later tick of the same time.
        QElapsedTimer waited;
        waited.start();
        bool arrived = false;
        while (!arrived && waited.elapsed() < 30000) {
            // The time stays the same on every pass, so the layer is asked again for the same
            // frame and cannot run ahead while the decoder catches up.
            background.beforeDraw(static_cast<unsigned long long>(n) * 100);
            // Neighbouring frames differ in colour, so the frame before cannot pass for the one
            // awaited. For n = 4 the colour is number 4 % 3 = 1, green.
            arrived = pixelNear(shown(), 100, work.height() - 10, colours[n % 3], 40);
        }
        EXPECT_TRUE(arrived) << "frame " << n;
        EXPECT_EQ(background.textureId, made) << "refilled, not remade";
    }

    // A still picture in its place: the reader and its decoder go.
    QImage still(64, 36, QImage::Format_RGB32);
    still.fill(kGreen);
    ASSERT_TRUE(still.save(dir.filePath("still.png")));
    background.setBackground(dir.filePath("still.png"));
    ASSERT_TRUE(background.waitForPicture(30000));
    EXPECT_FALSE(background.animated);
    background.beforeDraw(1000);
    // The whole work size is read back again although the file is 64 x 36, since the still picture
    // is stretched to the work size as well.
    EXPECT_TRUE(pixelNear(shown(), 100, work.height() - 10, kGreen, 10));
}
