// Chroma key through a source's hook: key, non-green and fringe pixels, and
// the background sampled at its own size.
#include "core/VideoSource.h"
#include "tests/core/FilterSetTest.h"

#include <QOpenGLFunctions>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A source with its key on at the given thresholds.
class KeyedSource : public VideoSource
{
public:
    KeyedSource(float smooth, float sumSmooth)
    {
        // Set before any frame is pushed, so the first frame is already keyed with these
        // thresholds.
        chroma.enabled = true;
        chroma.smooth = smooth;
        chroma.sumSmooth = sumSmooth;
    }
    void freeSource() override {}
};

// The shader's HSV forms, on the CPU.
void rgbToHsv(double r, double g, double b, double& h, double& s, double& v)
{
    // Hue comes out in turns from 0 to 1, chosen by the largest channel. For (51, 102, 255) blue
    // is largest and d is 204, so h = (-51 / 204 + 4) / 6 = 0.625.
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    v = mx;
    s = mx > 0 ? d / mx : 0;
    // A grey has no hue; returning here also avoids dividing by zero below.
    if (d <= 0) { h = 0; return; }
    // Adding 6 before fmod keeps the hue from going negative when blue exceeds green.
    if (mx == r) h = std::fmod((g - b) / d + 6.0, 6.0) / 6.0;
    else if (mx == g) h = ((b - r) / d + 2.0) / 6.0;
    else h = ((r - g) / d + 4.0) / 6.0;
}

// Each channel is the same curve shifted by a third of a turn. With h = 2/3, s = 0.4, v = 0.5,
// blue keeps 0.5 while red and green fall to 0.5 * (1 - 0.4) = 0.3.
QColor hsvToRgb(double h, double s, double v)
{
    auto ch = [&](double k) {
        const double p = std::fabs(std::fmod(h + k, 1.0) * 6.0 - 3.0);
        const double c = v * (1.0 + (std::clamp(p - 1.0, 0.0, 1.0) - 1.0) * s);
        return int(std::lround(c * 255.0));
    };
    return QColor(ch(1.0), ch(2.0 / 3.0), ch(1.0 / 3.0));
}

class ChromaKeyTest : public FilterSetTest
{
protected:
    // Pushes `row` as a one-row BGRA frame (repeated `rows` times), keys it
    // and reads back the keyed texture.
    QImage key(KeyedSource& s, const std::vector<QColor>& row, int rows, unsigned frame)
    {
        const int w = int(row.size());
        // Rows are packed without padding, four bytes per pixel, so a 4x2 picture is 32 bytes.
        std::vector<char> data;
        for (int y = 0; y < rows; ++y)
            for (const QColor& c : row)
                data.insert(data.end(), {char(c.blue()), char(c.green()), char(c.red()), char(c.alpha())});
        s.pushVideoData(30, false, data.data(), w, rows, int(data.size()));
        int ww, hh;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; after a failure the helper still carries on.
        EXPECT_TRUE(s.draw(frame, &ww, &hh));
        s.apply_render_filters(frame);
        // The keyed picture must land in a texture of its own, otherwise the readback below could
        // show the unkeyed input.
        EXPECT_NE(s.outputTexture, s.texture);
        return showTexture(s.outputTexture, w, rows);
    }
};

QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

} // namespace

TEST_F(ChromaKeyTest, KeyNonGreenAndFringePixels)
{
    const QColor bkg(51, 102, 255); // hue 0.625
    struct Case { QColor in; float smooth, sumSmooth; const char* what; };
    const Case cases[] = {
        {QColor(0, 255, 0), 0.2f, 0.5f, "key"},
        {QColor(153, 128, 51), 0.2f, 0.5f, "not green (red above green)"},
        {QColor(77, 128, 77), 0.1f, 0.4f, "fringe"},
        {QColor(0, 255, 0), 1.0f, 0.5f, "key at the largest lead"},
        {QColor(26, 255, 0), 1.0f, 0.5f, "not keyed: lead below 1"},
        {QColor(60, 80, 70), 0.1f, 0.4f, "green leads too little"},
    };
    for (const Case& c : cases) {
        // A new source per case, so no background or texture carries over from the previous one.
        KeyedSource s(c.smooth, c.sumSmooth);
        s.chroma.setPendingBackground(solid(2, 2, bkg));
        const QImage out = key(s, {c.in}, 1, 1);

        const double r = c.in.redF(), g = c.in.greenF(), b = c.in.blueF();
        QColor want = c.in;
        // The expected colour has three outcomes: unchanged if green fails to lead red and blue by
        // smooth, background if the summed lead exceeds twice sumSmooth, otherwise only the hue is
        // replaced. The fringe pixel (77, 128, 77) leads by 0.2 on each side: that passes 0.1, but
        // 0.4 in total is not above 0.8, so it keeps its saturation and value. A lead equal to
        // smooth still passes, as pure green does at 1.0.
        if (!(r > g || b > g || g - r < c.smooth || g - b < c.smooth)) {
            if (2 * g - r - b > 2 * c.sumSmooth) {
                want = bkg;
            } else {
                double h, sat, v, kh, ks, kv;
                rgbToHsv(r, g, b, h, sat, v);
                rgbToHsv(bkg.redF(), bkg.greenF(), bkg.blueF(), kh, ks, kv);
                want = hsvToRgb(kh, sat, v);
            }
        }
        EXPECT_TRUE(pixelNear(out, 0, 0, want, 2)) << c.what;
    }
}

TEST_F(ChromaKeyTest, FringePixelTakesTheBackgroundHue)
{
    // (0.3, 0.5, 0.3) against a pure blue background: value 0.5 and
    // saturation 0.4 stay, the hue becomes blue's.
    KeyedSource s(0.1f, 0.4f);
    s.chroma.setPendingBackground(solid(1, 1, QColor(0, 0, 255)));
    const QImage out = key(s, {QColor(77, 128, 77)}, 1, 1);
    EXPECT_TRUE(pixelNear(out, 0, 0, QColor(77, 77, 128), 2));
}

TEST_F(ChromaKeyTest, BackgroundIsSampledAtItsOwnSize)
{
    // A 2x2 background over a 4x2 keyed picture covers all of it; with the
    // source's rows unflipped the background is mirrored like the picture.
    QImage bkg(2, 2, QImage::Format_ARGB32);
    bkg.setPixelColor(0, 0, Qt::red);
    bkg.setPixelColor(1, 0, Qt::blue);
    bkg.setPixelColor(0, 1, Qt::yellow);
    bkg.setPixelColor(1, 1, Qt::white);
    KeyedSource s(0.2f, 0.5f);
    s.chroma.setPendingBackground(bkg);
    const QImage out = key(s, {Qt::green, Qt::green, Qt::green, Qt::green}, 2, 1);
    // GL row 1 is the picture's top.
    EXPECT_TRUE(pixelNear(out, 0, 1, QColor(Qt::red), 0));
    // Each background column spans two picture columns, and zero tolerance rules out blending
    // where red meets blue.
    EXPECT_TRUE(pixelNear(out, 1, 1, QColor(Qt::red), 0));
    EXPECT_TRUE(pixelNear(out, 2, 1, QColor(Qt::blue), 0));
    EXPECT_TRUE(pixelNear(out, 3, 1, QColor(Qt::blue), 0));
    EXPECT_TRUE(pixelNear(out, 0, 0, QColor(Qt::yellow), 0));
    EXPECT_TRUE(pixelNear(out, 3, 0, QColor(Qt::white), 0));
}

TEST_F(ChromaKeyTest, ReplacedBackgroundFreesTheOldOne)
{
    KeyedSource s(0.2f, 0.5f);
    s.chroma.setPendingBackground(solid(1, 1, Qt::red));
    QImage out = key(s, {Qt::green}, 1, 1);
    EXPECT_TRUE(pixelNear(out, 0, 0, QColor(Qt::red), 0));
    const unsigned first = s.chroma.bkgTexture;

    s.chroma.setPendingBackground(solid(1, 1, Qt::yellow)); // dropped unseen
    s.chroma.setPendingBackground(solid(1, 1, Qt::blue));
    out = key(s, {Qt::green}, 1, 2);
    EXPECT_TRUE(pixelNear(out, 0, 0, QColor(Qt::blue), 0));
    // GL may hand a deleted texture's name out again, so an equal name is accepted; a different
    // one means the first must no longer exist.
    EXPECT_TRUE(s.chroma.bkgTexture == first || !gl->gl()->glIsTexture(first));
}

TEST_F(ChromaKeyTest, KeyFollowsASourceThatChangesSize)
{
    KeyedSource s(0.2f, 0.5f);
    s.chroma.setPendingBackground(solid(1, 1, Qt::red));
    key(s, {Qt::green, Qt::black}, 1, 1);
    // The picture grows from 2x1 to 4x2 on the same source. The pixels checked below lie outside
    // the first size, so output still held at 2x1 would fail.
    const QImage out = key(s, {Qt::green, Qt::black, Qt::green, Qt::black}, 2, 2);
    EXPECT_TRUE(pixelNear(out, 2, 1, QColor(Qt::red), 0));
    EXPECT_TRUE(pixelNear(out, 3, 1, QColor(Qt::black), 0));
}
