// The drawing filter and the image upload, rendered into small framebuffers
// under Xvfb and read back.
#include "core/FilterBW.h"
#include "core/FilterCopy.h"
#include "core/FilterDrawSimple.h"
#include "core/FilterDrawTexture.h"
#include "core/FilterRGBtoI420.h"
#include "core/TextureFromImage.h"
#include "tests/core/FilterSetTest.h"

#include <QMatrix4x4>
#include <QOpenGLShader>
#include <QOpenGLTexture>
#include <cmath>
#include <memory>

namespace {

// Draws tiny pictures through the drawing filter and related passes into off-screen targets, reads
// them back and compares single pixels with values worked out by hand. In the usual path a QImage
// becomes a texture through createTextureFromImage, and render() clears a target, sets the common
// arguments, lets the test's callable change others, draws and reads back. Tests that need their
// own blending state or another filter repeat those steps themselves. The drawing filter comes
// from the fixture's filter set, while the simple copy, I420 and BW filters are created in the
// tests that use them.
class DrawTextureTest : public FilterSetTest
{
protected:
    // A borrowed pointer: the filter set keeps ownership, so callers must not delete it.
    FilterDrawTexture* filter() { return filters->filter.get(); }

    // One pass of `picture` (w x h) into a target of the given size; the
    // caller sets further arguments in `setup` after the reset.
    template <typename Setup>
    QImage render(QOpenGLTexture* picture, int targetW, int targetH, Setup setup,
                  QColor clear = QColor(0, 0, 0, 0))
    {
        auto target = GLTestContext::makeTarget(targetW, targetH);
        gl->bindTarget(target.get(), clear);
        // Activation comes before the assignments because it resets the arguments; values set
        // earlier would be lost.
        filter()->ensure_activated();
        filter()->vertices = FilterDrawTexture::unitSquare;
        filter()->texture = picture->textureId();
        filter()->width = picture->width();
        filter()->height = picture->height();
        // The callable runs last before the draw, so it can override any value set above or change
        // GL state for this one pass. Whatever it points the filter at must still exist when
        // draw() runs, after the callable has returned.
        setup(*filter());
        filter()->draw(0);
        // The pixels are read while the target is still bound; the release has to follow, not
        // precede.
        QImage out = gl->readPixels(targetW, targetH);
        target->release();
        return out;
    }
};

// Takes the colours row by row, top row first, so a 2x2 list reads (0,0), (1,0), (0,1), (1,1). The
// list needs at least w * h entries, as the iterator advances without checking for the end.
QImage picture(int w, int h, std::initializer_list<QColor> colors)
{
    QImage img(w, h, QImage::Format_ARGB32);
    auto it = colors.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, *it++);
    return img;
}

} // namespace

TEST_F(DrawTextureTest, ImageRowsLandAsTextureRowsUnlessMirrored)
{
    // Four different colours make a swap of rows distinguishable from a swap of columns.
    const QImage img = picture(2, 2, {Qt::red, Qt::green, Qt::blue, QColor(255, 255, 0)});
    for (bool mirror : {false, true}) {
        // The function returns a raw pointer that the caller owns, hence the unique_ptr.
        std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(img, mirror));
        ASSERT_TRUE(tex);
        // Rectangle textures are addressed in texels, not in 0..1, and need a matching sampler
        // type, so a change of target would break a shader written for them.
        EXPECT_EQ(tex->target(), QOpenGLTexture::TargetRectangle);
        const QImage out = render(tex.get(), 2, 2, [](FilterDrawTexture&) {});
        // Unmirrored, output row 0 is red, green; mirrored, it is image row 1: blue, yellow. The
        // tolerance is 0 because a 1:1 draw has nothing to round.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_TRUE(pixelNear(out, x, y, img.pixelColor(x, mirror ? 1 - y : y), 0))
                    << "mirror " << mirror;
    }
}

TEST_F(DrawTextureTest, OneByOneImageMakesOneByOneTexture)
{
    std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(picture(1, 1, {Qt::white}), false));
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->width(), 1);
    EXPECT_EQ(tex->height(), 1);
}

TEST_F(DrawTextureTest, MaskCutsAlphaAndOpacityScalesIt)
{
    // Mask red 0, 0.5 and 1 across three pixels; the picture has alpha 0.6.
    const QColor pix(200, 100, 50, 153);
    std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(picture(3, 1, {pix, pix, pix}), false));
    // The first mask pixel has full green and blue but no red and must still cut, which shows that
    // only red counts. The second, 128/255 or just over one half, must keep the picture in full.
    std::unique_ptr<QOpenGLTexture> mask(createTextureFromImage(
        picture(3, 1, {QColor(0, 255, 255), QColor(128, 0, 0), QColor(255, 0, 0)}), false));

    // Alpha 153 is 0.6 * 255, and opacity 0.5 halves it to 76.5, listed as 77. The expected colour
    // stays 200, 100, 50 in each case: opacity scales alpha and does not darken the colour.
    struct Case { bool useMask; float opacity; int alpha[3]; };
    const Case cases[] = {
        {false, 1.0f, {153, 153, 153}},
        {false, 0.5f, {77, 77, 77}},
        {true, 1.0f, {0, 153, 153}}, // kept, not multiplied by the mask
        {true, 0.5f, {0, 77, 77}},
    };
    for (const Case& c : cases) {
        const QImage out = render(tex.get(), 3, 1, [&](FilterDrawTexture& f) {
            f.wswidth = 3; // the target is the work size here
            f.wsheight = 1;
            f.usemask = c.useMask;
            f.mask = mask->textureId();
            f.opacity = c.opacity;
        });
        for (int x = 0; x < 3; ++x)
            EXPECT_TRUE(pixelNear(out, x, 0, QColor(200, 100, 50, c.alpha[x])))
                << "mask " << c.useMask << " opacity " << c.opacity;
    }
}

TEST_F(DrawTextureTest, PlanarPictureBlendsWhereMaskedOrTranslucentOnly)
{
    // A full-range grey picture as three 3x1 planes, over an opaque blue
    // target with the compositor's blending on.
    QOpenGLFunctions* f = gl->gl();
    // Uploads one 3x1 single-channel plane and returns its texture name, which the caller must
    // delete. A rectangle texture starts out with linear filtering and no mipmaps, so it can be
    // sampled without setting any parameters.
    auto plane = [&](uint8_t value) {
        const uint8_t row[4] = {value, value, value, value};
        GLuint id = 0;
        f->glGenTextures(1, &id);
        f->glBindTexture(GL_TEXTURE_RECTANGLE, id);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_R8, 3, 1, 0, GL_RED, GL_UNSIGNED_BYTE, row);
        f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        return id;
    };
    YUVTextures planes;
    planes.planes[0] = plane(200);
    // Chroma 128 is neutral, so the picture is grey at the luma value.
    planes.planes[1] = plane(128);
    planes.planes[2] = plane(128);
    planes.chromaWidth = 3;
    planes.chromaHeight = 1;
    // Full range makes luma 200 come out as 200; read as limited range it would be stretched to
    // (200 - 16) * 255 / 219, about 214.
    planes.fullRange = true;
    std::unique_ptr<QOpenGLTexture> mask(createTextureFromImage(
        picture(3, 1, {QColor(0, 0, 0), QColor(255, 0, 0), QColor(255, 0, 0)}), false));

    const QColor blue(0, 0, 255, 255), grey(200, 200, 200, 255);
    // At half opacity over blue, red and green are 200 * 0.5 = 100 and blue is 200 * 0.5 + 255 *
    // 0.5 = 227.5. The blend factors apply to alpha as well: 0.5 * 0.5 + 1 * 0.5 = 0.75, or 191.
    struct Case { bool useMask; float opacity; QColor expected[3]; };
    const Case cases[] = {
        {false, 1.0f, {grey, grey, grey}},
        {false, 0.5f, {QColor(100, 100, 227, 191), QColor(100, 100, 227, 191), QColor(100, 100, 227, 191)}},
        {true, 1.0f, {blue, grey, grey}}, // the target shows where the mask shuts the slot
    };
    for (const Case& c : cases) {
        // Each case gets a fresh blue target, so no case blends over the result of the one before.
        auto target = GLTestContext::makeTarget(3, 1);
        gl->bindTarget(target.get(), blue);
        f->glEnable(GL_BLEND);
        f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        FilterDrawTexture* d = filter();
        d->ensure_activated();
        d->vertices = FilterDrawTexture::unitSquare;
        // The three planes take the place of the single texture that render() sets. The filter
        // holds only a pointer, so the struct has to outlive the draw.
        d->planes = &planes;
        d->width = 3;
        d->height = 1;
        d->wswidth = 3;
        d->wsheight = 1;
        d->usemask = c.useMask;
        d->mask = mask->textureId();
        d->opacity = c.opacity;
        d->draw(0);
        // Checked right after the draw and before the test switches blending off itself, since a
        // caller goes on to blend further layers with the same state.
        EXPECT_TRUE(f->glIsEnabled(GL_BLEND)) << "the caller's blending is left on";
        f->glDisable(GL_BLEND);
        const QImage out = gl->readPixels(3, 1);
        target->release();
        for (int x = 0; x < 3; ++x)
            EXPECT_TRUE(pixelNear(out, x, 0, c.expected[x], 2)) << "mask " << c.useMask << " opacity " << c.opacity;
    }
    // The checks above are EXPECTs, which do not leave the test, so the planes are deleted after a
    // failed pixel too.
    for (GLuint id : planes.planes)
        f->glDeleteTextures(1, &id);
}

TEST_F(DrawTextureTest, CopyOverClearLeavesWhatTheBlendedPassLeavesOnTransparentBlack)
{
    // Opaque, half and fully transparent pixels. Blended onto transparent black, the middle one is
    // weighted by its own alpha, 128/255: the colour becomes about 100, 50, 25 and the alpha about
    // 64. The copy has to reach the same numbers without blending.
    const QImage img = picture(3, 1, {QColor(200, 100, 50), QColor(200, 100, 50, 128), QColor(90, 180, 30, 0)});
    std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(img, false));
    QOpenGLFunctions* f = gl->gl();
    const QImage blended = render(tex.get(), 3, 1, [f](FilterDrawTexture&) {
        f->glEnable(GL_BLEND);
        f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    });

    auto target = GLTestContext::makeTarget(3, 1);
    gl->bindTarget(target.get(), QColor(10, 20, 30)); // written over, never blended with
    filters->copyFilter->copyOverClear(tex->textureId(), QSize(3, 1), QSize(3, 1));
    // Another filter has drawn in between, so the flag is cleared to make the next
    // ensure_activated() activate this one again.
    filter()->activated = false;
    const QImage copied = gl->readPixels(3, 1);
    target->release();

    // The callable above turned blending on and this test never turns it off itself, so the state
    // seen here was left by the calls in between.
    EXPECT_FALSE(f->glIsEnabled(GL_BLEND));
    for (int x = 0; x < 3; ++x)
        EXPECT_TRUE(pixelNear(copied, x, 0, blended.pixelColor(x, 0), 1)) << "pixel " << x;
}

TEST_F(DrawTextureTest, BlackFilterMakesNearBlackTranslucent)
{
    // 2/255 is below 0.017 in every channel; 5/255 red is not.
    std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(
        picture(2, 1, {QColor(2, 2, 2), QColor(5, 0, 0)}), false));
    // The limit of 0.017 is about 4.3 in bytes. All channels must lie below it: the red of 5 alone
    // keeps the second pixel opaque.
    const QImage out = render(tex.get(), 2, 1, [](FilterDrawTexture& f) { f.blackfilter = true; });
    EXPECT_TRUE(pixelNear(out, 0, 0, QColor(2, 2, 2, 57)));
    EXPECT_TRUE(pixelNear(out, 1, 0, QColor(5, 0, 0, 255)));

    const QImage half = render(tex.get(), 2, 1, [](FilterDrawTexture& f) {
        f.blackfilter = true;
        f.opacity = 0.5f;
    });
    // Opacity multiplies the alpha already lowered by the black filter: 57 * 0.5 = 28.5.
    EXPECT_TRUE(pixelNear(half, 0, 0, QColor(2, 2, 2, 28)));
}

TEST_F(DrawTextureTest, ColourMatrixTransformsAllChannels)
{
    std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(picture(1, 1, {QColor(200, 100, 50)}), false));
    // The constructor takes its values row by row, and each row makes one output channel: the
    // first gives red = input blue, the last keeps alpha.
    QMatrix4x4 swapRedBlue(0, 0, 1, 0,
                           0, 1, 0, 0,
                           1, 0, 0, 0,
                           0, 0, 0, 1);
    // The filter stores the matrix's address, so the matrix is declared outside the callable to be
    // alive when render() draws.
    const QImage out = render(tex.get(), 1, 1, [&](FilterDrawTexture& f) { f.colormatrix = &swapRedBlue; });
    EXPECT_TRUE(pixelNear(out, 0, 0, QColor(50, 100, 200)));
}

TEST_F(DrawTextureTest, FlipAppliesAfterTheCrop)
{
    // 4x2 picture; the crop takes its left half, the flip then mirrors rows.
    const QImage img = picture(4, 2, {Qt::red, Qt::green, Qt::blue, Qt::white,
                                      Qt::cyan, Qt::magenta, Qt::yellow, Qt::black});
    std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(img, false));
    QMatrix4x4 crop;
    // Texture coordinates 0..1 become 0..0.5 across, which is texels 0 and 1 of 4: one texel for
    // each pixel of the 2x2 target.
    crop.scale(0.5f, 1.0f);
    const QImage out = render(tex.get(), 2, 2, [&](FilterDrawTexture& f) {
        f.cropmatrix = &crop;
        f.vflip = true;
    });
    // With the rows mirrored, output row 0 is cyan, magenta and row 1 is red, green.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_TRUE(pixelNear(out, x, y, img.pixelColor(x, 1 - y), 0));
}

TEST_F(DrawTextureTest, OutsideThePictureIsTransparentBlack)
{
    std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(picture(2, 1, {Qt::red, Qt::green}), false));
    QMatrix4x4 shift;
    // Moves the coordinates from 0..1 to 1..2, wholly past the right edge.
    shift.translate(1.0f, 0.0f);
    // The white background tells the outcomes apart: skipped pixels would stay white and a
    // repeated edge texel would be green.
    const QImage out = render(tex.get(), 2, 1, [&](FilterDrawTexture& f) { f.cropmatrix = &shift; },
                              QColor(255, 255, 255, 255));
    EXPECT_TRUE(pixelNear(out, 0, 0, QColor(0, 0, 0, 0), 0));
    EXPECT_TRUE(pixelNear(out, 1, 0, QColor(0, 0, 0, 0), 0));
}

TEST_F(DrawTextureTest, PlacementMatrixPutsTheQuad)
{
    // Scaled to the left half of a 4x1 target; the right half keeps the clear colour.
    std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(picture(2, 1, {Qt::red, Qt::green}), false));
    QMatrix4x4 place;
    // The unit square shrinks towards its origin, so it covers x from 0 to 0.5, pixels 0 and 1 of
    // 4.
    place.scale(0.5f, 1.0f);
    const QImage out = render(tex.get(), 4, 1, [&](FilterDrawTexture& f) { f.matrix = &place; },
                              QColor(0, 0, 255, 255));
    EXPECT_TRUE(pixelNear(out, 0, 0, QColor(Qt::red), 0));
    EXPECT_TRUE(pixelNear(out, 1, 0, QColor(Qt::green), 0));
    EXPECT_TRUE(pixelNear(out, 2, 0, QColor(Qt::blue), 0));
}

TEST_F(DrawTextureTest, SimpleCopyScalesTheWorkSizePictureIntoTheCorner)
{
    // The preview copy reads its picture at the work size (1920x1080 without an engine).
    QImage img(1920, 1080, QImage::Format_ARGB32);
    img.fill(Qt::red);
    // Green fills the top right quarter. Each pixel of the 2x2 copy stands for a 960x540 block of
    // one colour, so the result is exact wherever in the block the filter samples.
    for (int y = 0; y < 540; ++y)
        for (int x = 960; x < 1920; ++x)
            img.setPixelColor(x, y, Qt::green);
    std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(img, false));
    FilterDrawSimple simple;
    ASSERT_TRUE(simple.isValid());

    auto target = GLTestContext::makeTarget(4, 4);
    gl->bindTarget(target.get(), QColor(0, 0, 255, 255));
    simple.activate();
    simple.texture = tex->textureId();
    simple.draw(0, 2, 2);
    simple.deactivate();
    const QImage out = gl->readPixels(4, 4);
    target->release();
    EXPECT_TRUE(pixelNear(out, 0, 0, QColor(Qt::red), 0));
    EXPECT_TRUE(pixelNear(out, 1, 0, QColor(Qt::green), 0));
    EXPECT_TRUE(pixelNear(out, 1, 1, QColor(Qt::red), 0));
    // Outside the 2x2 corner the clear colour must survive.
    EXPECT_TRUE(pixelNear(out, 3, 3, QColor(Qt::blue), 0));
}

TEST_F(DrawTextureTest, RgbToI420StacksThePlanes)
{
    // A uniform picture: every sample of a plane has the same value.
    const QColor c(200, 100, 50);
    QImage img(8, 4, QImage::Format_ARGB32);
    img.fill(c);
    // An ordinary 2D texture here, unlike the rectangle textures of the drawing filter.
    QOpenGLTexture tex(img, QOpenGLTexture::DontGenerateMipMaps);
    FilterRGBtoI420 i420;
    ASSERT_TRUE(i420.isValid());
    // The target is one and a half times the picture's height: 4 rows of Y, then 4x2 = 8 samples
    // each of U and V, which fill one row of 8 apiece.
    auto target = GLTestContext::makeTarget(8, 6);
    target->bind();
    // The viewport covers the stacked planes, 8x6, while the filter's width and height below are
    // those of the picture.
    gl->gl()->glViewport(0, 0, 8, 6);
    i420.activate();
    i420.texture = tex.textureId();
    i420.width = 8;
    i420.height = 4;
    i420.draw();
    i420.deactivate();
    const QImage out = gl->readPixels(8, 6);
    target->release();

    const double r = c.redF(), g = c.greenF(), b = c.blueF();
    auto byte = [](double v) { return int(std::lround(v * 255.0)); };
    // For this colour the sums give about Y 123, U 91 and V 175, three clearly different values,
    // so swapped planes would fail.
    const int Y = byte(0.256816 * r + 0.504154 * g + 0.0979137 * b + 0.0625);
    const int U = byte(-0.148246 * r - 0.29102 * g + 0.439266 * b + 0.5);
    const int V = byte(0.439271 * r - 0.367833 * g - 0.071438 * b + 0.5);
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 4; ++y)
            EXPECT_TRUE(pixelNear(out, x, y, QColor(Y, 0, 0), 1)) << "Y plane";
        EXPECT_TRUE(pixelNear(out, x, 4, QColor(U, 0, 0), 1)) << "U plane";
        EXPECT_TRUE(pixelNear(out, x, 5, QColor(V, 0, 0), 1)) << "V plane";
    }
}

TEST_F(DrawTextureTest, BwPassKeepsColoursAndBicubicShaderCompiles)
{
    QImage img(2, 2, QImage::Format_ARGB32);
    img.fill(QColor(200, 100, 50));
    QOpenGLTexture tex(img, QOpenGLTexture::DontGenerateMipMaps);
    FilterBW bw;
    ASSERT_TRUE(bw.isValid());
    auto target = GLTestContext::makeTarget(2, 2);
    target->bind();
    gl->gl()->glViewport(0, 0, 2, 2);
    bw.activate();
    bw.texture = tex.textureId();
    bw.draw();
    bw.deactivate();
    const QImage out = gl->readPixels(2, 2);
    target->release();
    // A coloured input must come out coloured: this pass does not turn it grey.
    EXPECT_TRUE(pixelNear(out, 1, 1, QColor(200, 100, 50), 1));

    QOpenGLShader bicubic(QOpenGLShader::Fragment);
    // Only compiled, neither linked nor drawn with; the compiler's log is printed on failure.
    EXPECT_TRUE(bicubic.compileSourceCode(FilterBase::shaderSource(":/GL/SHADERS/bicubic.frag")))
        << bicubic.log().toStdString();
}

// Plain matrix arithmetic with the viewport passed in, so it runs without the fixture and its GL
// context.
TEST(TexelPerPixel, OnlyUnitScaleAndWholePixelShiftsCount)
{
    // A 100x50 target as the compositor sets it up: unit coordinates 0..1
    // cover it, through the viewport (-W, -H, 2W, 2H).
    const int viewport[4] = {-100, -50, 200, 100};
    // Qt multiplies each step on the right, so a point is scaled first and then moved: x becomes
    // sx * x + tx. The shift is therefore a fraction of the whole target: 0.3 of 100 is 30 pixels,
    // 0.4 of 50 is 20.
    auto placed = [](double sx, double sy, double tx, double ty) {
        QMatrix4x4 m;
        m.translate(float(tx), float(ty));
        m.scale(float(sx), float(sy));
        return m;
    };
    const QMatrix4x4 id;
    // The upside-down case runs from 0.6 to 0.4 of the height, pixels 30 to 20, the same rectangle
    // as the upright one. A shift of 0.305 lands on 30.5 pixels. The whole-texel crop starts at
    // 0.25 * 200 = 50 and shows 100 texels on 100 pixels; 0.2525 starts at 50.5.
    struct Case { const char* what; QMatrix4x4 m; QMatrix4x4 crop; int w, h; bool vflip; bool expected; };
    const Case cases[] = {
        {"whole picture, whole target", id, id, 100, 50, false, true},
        {"mirrored top to bottom", id, id, 100, 50, true, true},
        {"20x10 moved 30, 20 pixels", placed(0.2, 0.2, 0.3, 0.4), id, 20, 10, false, true},
        {"20x10 upside down, as the layers place it", placed(0.2, -0.2, 0.3, 0.6), id, 20, 10, false, true},
        {"moved half a pixel", placed(0.2, 0.2, 0.305, 0.4), id, 20, 10, false, false},
        {"scaled up twice", placed(0.4, 0.4, 0.3, 0.4), id, 20, 10, false, false},
        {"scaled down", id, id, 200, 100, false, false},
        {"cropped by whole texels", id, placed(0.5, 0.5, 0.25, 0.5), 200, 100, false, true},
        {"scrolled by a fraction of a texel", id, placed(0.5, 0.5, 0.2525, 0.5), 200, 100, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterDrawTexture::texelPerPixel(c.m, c.crop, c.w, c.h, c.vflip, viewport), c.expected) << c.what;
    QMatrix4x4 turned;
    // A quarter turn sends the picture's columns along the target's rows, so texels no longer line
    // up with pixels.
    turned.rotate(90, 0, 0, 1);
    EXPECT_FALSE(FilterDrawTexture::texelPerPixel(turned, id, 100, 50, false, viewport)) << "rotated";
}

TEST_F(DrawTextureTest, PictureLaidOnePerPixelIsDrawnUnchanged)
{
    // Stripes of single pixels, drawn 1:1 at a whole-pixel offset and half
    // a pixel off: the first keeps every stripe, the second blends them.
    QImage stripes(8, 2, QImage::Format_ARGB32);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 2; ++y)
            stripes.setPixelColor(x, y, x % 2 ? QColor(255, 255, 255) : QColor(0, 0, 0));
    std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(stripes, false));
    for (double shift : {2.0, 2.5}) {
        QMatrix4x4 m;
        // The target is 16 wide, so shift / 16 moves the picture by that many pixels, and the
        // scale of 0.5 lays 8 texels on 8 pixels.
        m.translate(float(shift / 16), 0);
        m.scale(0.5f, 1);
        const QImage out = render(tex.get(), 16, 2, [&](FilterDrawTexture& f) { f.matrix = &m; });
        const bool whole = shift == 2.0;
        // At shift 2, pixel 3 has its centre at 3.5 - 2 = 1.5, the middle of texel 1. At 2.5 it
        // falls on 1.0, the border of texels 0 and 1, and black and white average to 127.5. The
        // range stays inside the picture, where each pixel has a neighbour to blend with.
        for (int x = 3; x < 9; ++x) {
            const QColor want = whole ? stripes.pixelColor(x - 2, 0) : QColor(128, 128, 128);
            EXPECT_TRUE(pixelNear(out, x, 1, want, whole ? 0 : 2)) << "shift " << shift << " x " << x;
        }
    }
}
