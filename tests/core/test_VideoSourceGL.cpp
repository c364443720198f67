// The video source base: CPU frames of every pixel code uploaded once per
// output frame and drawn back against CPU references.
#include "core/VideoSource.h"
#include "tests/core/FilterSetTest.h"
#include "tests/support/LogCapture.h"

#include <QJsonValue>
#include <QOpenGLTexture>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Makes the base class usable on its own and lets the tests look at its pixel format and packed
// texture.
class TestSource : public VideoSource
{
public:
    void freeSource() override {}
    int format() const { return pixelFormat; }
    // 0 is never the name of a GL texture, so it stands for no packed texture.
    GLuint packedId() const { return packedTexture ? packedTexture->textureId() : 0; }
};

using Bytes = std::vector<char>;



// A small picture as 8-bit RGB triples, row by row.
struct Picture
{
    int w, h;
    std::vector<QColor> px;
    // There is no range check: x and y must lie inside the picture, and px must hold w * h
    // colours.
    QColor at(int x, int y) const { return px[size_t(y * w + x)]; }
};

Picture randomPicture(int w, int h, quint32 seed)
{
    // A fixed seed gives the same picture on each run, so a failure can be repeated.
    QRandomGenerator rng(seed);
    Picture p{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        p.px.push_back(QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256)));
    return p;
}

// Packs a picture in the byte order of a direct pixel code.
Bytes pack(const Picture& p, int code)
{
    // Rows follow each other without padding. Codes 21 and 30 both take the default branch: blue,
    // green, red, then an opaque alpha.
    Bytes out;
    for (const QColor& c : p.px) {
        const char r = char(c.red()), g = char(c.green()), b = char(c.blue());
        switch (code) {
        case 10: out.insert(out.end(), {r, g, b}); break;
        case 11: out.insert(out.end(), {b, g, r}); break;
        case 20: out.insert(out.end(), {r, g, b, char(255)}); break;
        default: out.insert(out.end(), {b, g, r, char(255)}); break;
        }
    }
    return out;
}

// RGB of one YUV triple (bytes) through the shader's matrices.
QColor yuvToRgb(int y, int u, int v, bool bt709)
{
    // Luma 16 becomes about 0.0002 and luma 235 about 0.859, which times 1.164 is roughly 0 and 1.
    // U and V are centred so that they can be negative.
    const double Y = y / 255.0 - 0.0625, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    double r, g, b;
    if (bt709) {
        r = 1.164 * Y + 1.787 * V;
        g = 1.164 * Y - 0.213 * U - 0.531 * V;
        b = 1.164 * Y + 2.112 * U;
    } else {
        r = 1.164 * Y + 1.596 * V;
        g = 1.164 * Y - 0.391 * U - 0.813 * V;
        b = 1.164 * Y + 2.018 * U;
    }
    // Random triples often fall outside the RGB range, so the result is clamped before rounding to
    // keep QColor's arguments within 0 to 255.
    auto byte = [](double c) { return int(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
    return QColor(byte(r), byte(g), byte(b));
}

class VideoSourceGLTest : public FilterSetTest
{
protected:
    // Call it only after a draw that succeeded, since it reads the texture and size which that
    // draw left in the source.
    QImage show(VideoSource& s) { return showTexture(s.texture, s.width, s.height); }

    bool drawn(VideoSource& s, unsigned frame)
    {
        int w = 0, h = 0;
        const bool ok = s.draw(frame, &w, &h);
        // After a failed draw w and h are compared with themselves, so the sizes are checked only
        // on success.
        EXPECT_EQ(w, ok ? s.width : w);
        EXPECT_EQ(h, ok ? s.height : h);
        return ok;
    }
};

} // namespace

TEST_F(VideoSourceGLTest, DirectFormatsUploadInTheirByteOrder)
{
    // An RGB row is 5 x 3 = 15 bytes. With GL's default unpack alignment of 4 it would be read as
    // 16, and each further row would shift by a byte.
    const Picture pic = randomPicture(5, 3, 7); // odd width: rows not 4-byte multiples for RGB
    for (int code : {10, 11, 20, 21, 30}) {
        TestSource s;
        Bytes data = pack(pic, code);
        s.pushVideoData(code, false, data.data(), pic.w, pic.h, int(data.size()));
        // These codes need no conversion, so the first draw already shows the picture, and it must
        // match exactly.
        ASSERT_TRUE(drawn(s, 1)) << "code " << code;
        const QImage out = show(s);
        for (int y = 0; y < pic.h; ++y)
            for (int x = 0; x < pic.w; ++x)
                ASSERT_TRUE(pixelNear(out, x, y, pic.at(x, y), 0)) << "code " << code;
    }
}

TEST_F(VideoSourceGLTest, PackedYuvConvertsWithEachMatrixOneFrameLate)
{
    // Random 4:2:2 data: each pair of pixels shares its U and V.
    const int w = 6, h = 3;
    QRandomGenerator rng(11);
    // For 6 x 3 pixels that is 18 luma values, but only 9 each of U and V.
    std::vector<int> Y(size_t(w * h)), U(size_t(w / 2 * h)), V(size_t(w / 2 * h));
    // Luma runs from 16 to 235 and chroma from 16 to 240, the limited video range.
    for (int& v : Y) v = 16 + rng.bounded(220);
    for (int& v : U) v = 16 + rng.bounded(225);
    for (int& v : V) v = 16 + rng.bounded(225);

    struct Case { int code; bool uyvy; bool bt709; };
    const Case cases[] = {{70, false, false}, {80, true, false}, {90, true, true}};
    std::vector<QImage> results;
    for (const Case& c : cases) {
        Bytes data;
        for (int y = 0; y < h; ++y)
            for (int p = 0; p < w / 2; ++p) {
                // One index per pair of pixels: row 1, pair 2 gives 5, with luma at 10 and 11.
                // Each pair packs into 4 bytes, so a picture takes 36.
                const size_t i = size_t(y * (w / 2) + p);
                const char y0 = char(Y[size_t(y * w + 2 * p)]), y1 = char(Y[size_t(y * w + 2 * p + 1)]);
                const char u = char(U[i]), v = char(V[i]);
                if (c.uyvy)
                    data.insert(data.end(), {u, y0, v, y1});
                else
                    data.insert(data.end(), {y0, u, y1, v});
            }
        TestSource s;
        s.pushVideoData(c.code, false, data.data(), w, h, int(data.size()));
        EXPECT_FALSE(drawn(s, 1)) << "the first frame only fills an unpack buffer";
        // Nothing new was pushed; a second frame number is enough to bring out the data held back
        // by the first draw.
        ASSERT_TRUE(drawn(s, 2)) << "code " << c.code;
        const QImage out = show(s);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Halving x finds the shared chroma, so columns 4 and 5 both use pair 2.
                const size_t i = size_t(y * (w / 2) + x / 2);
                const QColor want = yuvToRgb(Y[size_t(y * w + x)], U[i], V[i], c.bt709);
                ASSERT_TRUE(pixelNear(out, x, y, want, 2)) << "code " << c.code;
            }
        results.push_back(out);
    }
    // The same UYVY bytes give other colours under BT.709 than under BT.601.
    EXPECT_NE(results[1], results[2]);
}

TEST_F(VideoSourceGLTest, NoFrameYetDrawsNothing)
{
    TestSource s;
    int w = -1, h = -1;
    EXPECT_FALSE(s.draw(1, &w, &h));
    EXPECT_EQ(s.texture, 0u);
}

TEST_F(VideoSourceGLTest, SecondDrawOfAFrameUploadsNothing)
{
    const Picture a = randomPicture(4, 2, 1), b = randomPicture(4, 2, 2);
    TestSource s;
    Bytes da = pack(a, 30), db = pack(b, 30);
    s.pushVideoData(30, true, da.data(), 4, 2, int(da.size()));
    ASSERT_TRUE(drawn(s, 5));
    s.pushVideoData(30, true, db.data(), 4, 2, int(db.size()));
    int w = 0, h = 0;
    // The new data is already waiting, but frame 5 was drawn before, so the call succeeds, reports
    // the size and keeps the old texture. The data is taken up with frame 6.
    EXPECT_TRUE(s.draw(5, &w, &h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_TRUE(pixelNear(show(s), 3, 1, a.at(3, 1), 0)) << "still the first frame";
    ASSERT_TRUE(drawn(s, 6));
    EXPECT_TRUE(pixelNear(show(s), 3, 1, b.at(3, 1), 0));
}

TEST_F(VideoSourceGLTest, FirstPushFixesFormatAndFlip)
{
    TestSource s;
    Bytes bgra(4 * 4, char(10));
    s.pushVideoData(30, true, bgra.data(), 2, 2, int(bgra.size()));
    Bytes rgb(2 * 2 * 3, char(10));
    // Both the code and the flip differ from the first push, and neither may replace what that
    // push set.
    s.pushVideoData(10, false, rgb.data(), 2, 2, int(rgb.size()));
    EXPECT_EQ(s.format(), 30);
    EXPECT_TRUE(s.vflip);
}

TEST_F(VideoSourceGLTest, SizeChangeRemakesAndFreesTheGLObjects)
{
    // Code 30 uploads straight into one texture, while code 80 also has a packed one to remake and
    // free.
    for (int code : {30, 80}) {
        auto log = std::make_unique<LogCapture>();
        TestSource s;
        const Picture small = randomPicture(4, 2, 3), big = randomPicture(8, 4, 4);
        // The buffers grow from 32 to 128 bytes for code 30 and from 16 to 64 for code 80.
        Bytes ds = code == 30 ? pack(small, 30) : Bytes(4 * 2 * 2, char(128));
        Bytes db = code == 30 ? pack(big, 30) : Bytes(8 * 4 * 2, char(128));
        s.pushVideoData(code, false, ds.data(), 4, 2, int(ds.size()));
        drawn(s, 1);
        // Code 80 shows its picture one draw late, so two draws are needed before the texture
        // names are worth noting. The same holds after the size change.
        drawn(s, 2);
        const GLuint oldTexture = s.texture, oldPacked = s.packedId();

        s.pushVideoData(code, false, db.data(), 8, 4, int(db.size()));
        EXPECT_EQ(log->linesStartingWith("CHANGE SIZE").size(), 1);
        EXPECT_EQ(log->linesStartingWith("RELOCATE").size(), 1);
        drawn(s, 3);
        const bool ok = drawn(s, 4);
        ASSERT_TRUE(ok) << "code " << code;
        EXPECT_EQ(s.width, 8);
        EXPECT_EQ(s.height, 4);
        // A freed name may be handed out again; one still in use may not.
        QOpenGLFunctions* f = gl->gl();
        EXPECT_TRUE(s.texture == oldTexture || !f->glIsTexture(oldTexture)) << "code " << code;
        if (code == 80)
            EXPECT_TRUE(s.packedId() == oldPacked || !f->glIsTexture(oldPacked));
        if (code == 30)
            EXPECT_TRUE(pixelNear(show(s), 7, 3, big.at(7, 3), 0));

        // Shrinking keeps the larger buffer.
        log.reset();
        log = std::make_unique<LogCapture>();
        s.pushVideoData(code, false, ds.data(), 4, 2, int(ds.size()));
        EXPECT_EQ(log->linesStartingWith("CHANGE SIZE").size(), 1);
        // The size change is still noticed, but 4 x 2 fits into the memory held for 8 x 4.
        EXPECT_EQ(log->linesStartingWith("RELOCATE").size(), 0);
    }
}

TEST_F(VideoSourceGLTest, CodeWithoutConverterIsSkippedAndLoggedOnce)
{
    struct Case { int code; bool withFilters; };
    const Case cases[] = {{40, true}, {75, true}, {70, false}};
    for (const Case& c : cases) {
        LogCapture log;
        // Code 70 converts when filters are present, so it is tested without them; the other two
        // fail even with filters.
        FilterSet::setCurrent(c.withFilters ? filters.get() : nullptr);
        TestSource s;
        Bytes data(4 * 2 * 4, char(50));
        s.pushVideoData(c.code, false, data.data(), 4, 2, int(data.size()));
        // Three failed draws on one source must leave a single line, not one per frame.
        for (unsigned frame = 1; frame <= 3; ++frame)
            EXPECT_FALSE(drawn(s, frame)) << "code " << c.code;
        EXPECT_EQ(log.linesStartingWith("NO CONVERTER FOR PIXEL FORMAT").size(), 1) << "code " << c.code;
    }
    // The current set outlives this loop, and the last case left it null. The loop uses only
    // EXPECT checks, which do not return early, so this line is always reached after a failed one.
    FilterSet::setCurrent(filters.get());
}

TEST_F(VideoSourceGLTest, PersistentInfoDescribesTheSource)
{
    TestSource s;
    s.setPersistentInfo("CAM", "Cam One#msp#id1", QString(""));
    QJsonObject o = s.getPersistentInfo();
    EXPECT_EQ(o["type"].toString(), "CAM");
    EXPECT_EQ(o["name"].toString(), "Cam One#msp#id1");
    EXPECT_TRUE(o["ainfo"].isString());
    EXPECT_EQ(o["ainfo"].toString(), "");

    // An invalid QVariant is stored as JSON null, which keeps it distinct from the string case
    // above.
    s.setPersistentInfo("IMAGE", "x", QVariant());
    EXPECT_TRUE(s.getPersistentInfo()["ainfo"].isNull());
}
