// Mask transitions: the blend at given progress values, and the table of
// mask pictures.
#include "core/FilterDrawTransition.h"
#include "core/TextureFromImage.h"
#include "core/TransitionsManager.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QOpenGLTexture>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

namespace {

QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// Draws a transition into a small offscreen target, where each of the four pixels can test a
// different mask value in one pass.
class TransitionTest : public GLTest
{
protected:
    // One frame from A to B under a 4x1 mask of the given reds.
    QImage blend(float progress, const int reds[4], float opacity = 1.0f, QColor a = QColor(200, 0, 40),
                 QColor b = QColor(0, 100, 240))
    {
        QImage maskImg(4, 1, QImage::Format_ARGB32);
        // Green and blue stay 0, so a filter that read the mask from another channel would give
        // wrong weights.
        for (int x = 0; x < 4; ++x)
            maskImg.setPixelColor(x, 0, QColor(reds[x], 0, 0));
        // The filter is given only texture ids, so these pointers must keep the textures alive
        // until the draw is over.
        std::unique_ptr<QOpenGLTexture> ta(createTextureFromImage(solid(4, 1, a), false));
        std::unique_ptr<QOpenGLTexture> tb(createTextureFromImage(solid(4, 1, b), false));
        std::unique_ptr<QOpenGLTexture> tm(createTextureFromImage(maskImg, false));

        FilterDrawTransition filter;
        EXPECT_TRUE(filter.isValid());
        auto target = GLTestContext::makeTarget(4, 1);
        gl->bindTarget(target.get());
        filter.activate();
        filter.textureA = ta->textureId();
        filter.textureB = tb->textureId();
        filter.maskTexture = tm->textureId();
        filter.vertices = FilterDrawTransition::unitSquare;
        filter.width = 4;
        filter.height = 1;
        filter.progress = progress;
        filter.opacity = opacity;
        filter.draw(0);
        filter.deactivate();
        // Reads back while the target is still bound; after the release the pixels would come from
        // another framebuffer.
        QImage out = gl->readPixels(4, 1);
        target->release();
        return out;
    }

    // The expected pixel, with wb as the weight of b. For (200, 0, 40) and (0, 100, 240) at 0.5
    // this is (100, 50, 140). Opacity goes into alpha only, so 0.5 gives 127.5, rounded to 128,
    // and leaves the colours alone.
    static QColor mix(QColor a, QColor b, double wb, double opacity = 1.0)
    {
        auto m = [&](int x, int y) { return int(std::lround(x * (1 - wb) + y * wb)); };
        return QColor(m(a.red(), b.red()), m(a.green(), b.green()), m(a.blue(), b.blue()),
                      int(std::lround(255 * opacity)));
    }
};

} // namespace

TEST_F(TransitionTest, MaskRedSaysHowEarlyAPixelChangesOver)
{
    const int reds[4] = {0, 128, 255, 64};
    const QColor a(200, 0, 40), b(0, 100, 240);
    for (float progress : {0.0f, 0.04f, 0.5f, 0.9f, 1.0f}) {
        const QImage out = blend(progress, reds);
        for (int x = 0; x < 4; ++x) {
            // The red value is a head start added to the progress and capped at 1. Red 64 at
            // progress 0.5 weighs 0.251 + 0.5 = 0.751, while red 128 at 0.9 would reach 1.402 and
            // is held at 1. Red 255 shows the incoming picture even at progress 0.
            const double wb = std::min(1.0, reds[x] / 255.0 + progress);
            EXPECT_TRUE(pixelNear(out, x, 0, mix(a, b, wb), 1)) << "progress " << progress << " x " << x;
        }
    }
}

TEST_F(TransitionTest, HalfRedAtFourPercentWeightsTheIncomingPicture54Percent)
{
    const int reds[4] = {128, 128, 128, 128};
    const QImage out = blend(0.04f, reds, 1.0f, QColor(0, 0, 0), QColor(255, 255, 255));
    // 128/255 + 0.04 = 0.542
    EXPECT_TRUE(pixelNear(out, 0, 0, QColor(138, 138, 138), 1));
}

TEST_F(TransitionTest, OpacityHalvesTheAlphaOfBothContributions)
{
    // With a black mask the weight is the progress itself, 0.5 in all four pixels, so only the
    // opacity is left to test.
    const int reds[4] = {0, 0, 0, 0};
    const QImage out = blend(0.5f, reds, 0.5f);
    EXPECT_TRUE(pixelNear(out, 0, 0, mix(QColor(200, 0, 40), QColor(0, 100, 240), 0.5, 0.5), 1));
}

TEST(TransitionsTable, NamesInOrderPicturesMirroredAndScaled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // White above black makes a vertical flip visible.
    QImage topWhite(2, 2, QImage::Format_RGB32);
    topWhite.fill(Qt::black);
    topWhite.setPixelColor(0, 0, Qt::white);
    topWhite.setPixelColor(1, 0, Qt::white);
    for (const char* name : {"Zig.png", "Bars.png", "Mid.jpg"})
        ASSERT_TRUE(topWhite.save(dir.filePath(name)));
    // A file that is no picture is still listed by name, but its mask is null.
    QFile junk(dir.filePath("notes.txt"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();

    TransitionsManager table(dir.path(), QSize(8, 4));
    // The order goes by character code, so the lower-case notes.txt comes after Zig.png.
    EXPECT_EQ(table.transitions().keys(), QStringList({"Bars.png", "Mid.jpg", "Zig.png", "notes.txt"}));
    const QImage mask = table.mask("Bars.png");
    ASSERT_EQ(mask.size(), QSize(8, 4));
    // Scaled from 2 to 4 rows and mirrored, the black half fills rows 0 and 1 and the white half
    // rows 2 and 3. The limits 40 and 215 leave room for smoothing between them.
    EXPECT_LT(qRed(mask.pixel(3, 0)), 40) << "first row is the picture's bottom";
    EXPECT_GT(qRed(mask.pixel(3, 3)), 215);
    EXPECT_TRUE(table.mask("notes.txt").isNull());

    EXPECT_TRUE(table.mask("Nowhere.jpg").isNull());
    // Asking for an unknown name must not add an entry to the table, as a lookup with a map's
    // index operator would.
    EXPECT_FALSE(table.transitions().contains("Nowhere.jpg"));
    EXPECT_EQ(table.transitions().size(), 4);
}

TEST(TransitionsTable, ShippedMasksIncludeAnAllBlackFade)
{
    // The build copies the shipped masks into <bin>/../Resources.
    TransitionsManager table(TransitionsManager::folder(), QSize(64, 36));
    ASSERT_TRUE(table.transitions().contains("Fade.jpg")) << TransitionsManager::folder().toStdString();
    const QImage fade = table.mask("Fade.jpg");
    // Red 0 gives no pixel a head start, so the weight equals the progress across the whole
    // picture. One brighter pixel would change over early.
    for (int y = 0; y < fade.height(); ++y)
        for (int x = 0; x < fade.width(); ++x)
            ASSERT_EQ(qRed(fade.pixel(x, y)), 0) << "Fade.jpg must give a plain cross-fade";
    for (auto it = table.transitions().begin(); it != table.transitions().end(); ++it)
        EXPECT_FALSE(it.value().isNull()) << it.key().toStdString();
    EXPECT_GE(table.transitions().size(), 4);
}
