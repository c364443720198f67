// The picture layers over the programme, frame by frame against real GL:
// lower-third fades, the ticker's passes, the overlay and comments pictures.
#include "tests/core/MainSceneTest.h"

#include <QPainter>
#include <cmath>

namespace {

class OverlayTest : public MainSceneTest
{
protected:
    void SetUp() override
    {
        background = Qt::black;
        MainSceneTest::SetUp();
    }
    // Brightness (0..255) of the programme at (x, y) in the next frame.
    int nextGrey(int x, int y) { return qGray(picture(mix().ndi).pixel(x, y)); }
    static QImage solid(QSize size, QColor c)
    {
        QImage p(size, QImage::Format_ARGB32);
        p.fill(c);
        return p;
    }
};

} // namespace

TEST_F(OverlayTest, LowerThirdFadesInHoldsAndFadesOut)
{
    mix();
    scene->setSubtitlesImage(solid(QSize(40, 10), Qt::white), 4, 0, 0);
    // Frames after the call, and the lower third's opacity in each.
    struct Case { int k; double alpha; };
    const Case cases[] = {{1, 0.1}, {2, 0.2}, {5, 0.5}, {10, 1.0}, {50, 1.0}, {89, 1.0},
                          {90, 0.9}, {95, 0.4}, {99, 0.0}, {100, 0.0}, {101, 0.0}};
    int k = 0;
    for (const Case& c : cases) {
        int grey = 0;
        while (k < c.k) {
            grey = nextGrey(5, H - 5);
            ++k;
        }
        EXPECT_NEAR(grey, 255 * c.alpha, 3) << "frame +" << c.k;
    }
}

TEST_F(OverlayTest, LowerThirdHiddenAtOnceAndPlacement)
{
    // Wider than the programme: drawn at the programme's width, aspect kept.
    scene->setSubtitlesImage(solid(QSize(240, 50), Qt::white), 10, 0, 0);
    for (int i = 0; i < 11; ++i)
        mix();
    QImage out = picture(mix().ndi);
    EXPECT_EQ(qGray(out.pixel(W - 2, H - 38)), 255); // 50 * 0.8 = 40 rows high
    EXPECT_EQ(qGray(out.pixel(W / 2, H - 43)), 0);

    // An offset moves it by offset x its drawn size over the work size.
    scene->setSubtitlesOffset(W / 2, 0);
    out = picture(mix().ndi);
    EXPECT_EQ(qGray(out.pixel(W / 2 - 3, H - 5)), 0);
    EXPECT_EQ(qGray(out.pixel(W / 2 + 3, H - 5)), 255);

    scene->setSubtitlesImage(QImage(), 0, 0, 0);
    EXPECT_EQ(nextGrey(W - 2, H - 5), 0); // no fade-out
}

TEST_F(OverlayTest, TickerRunsItsPassesAndStops)
{
    // Text as wide as the band: 0.03 band widths per frame at speed 10, so
    // a pass (position -1 to 1) lasts 67 frames.
    const QImage text = solid(QSize(W, 10), Qt::white);
    const QImage ribbon = solid(QSize(16, 8), QColor(60, 60, 60));
    ASSERT_TRUE(scene->setScrollingText(text, ribbon, 2, 10, 0, 0, 0));
    // Frame k after the call: what the band's middle shows.
    enum Shows { Ribbon, Text, Nothing };
    struct Case { int k; Shows shows; };
    const Case cases[] = {{1, Ribbon}, {10, Ribbon}, {30, Text}, {60, Ribbon}, {68, Ribbon},
                          {97, Text}, {134, Ribbon}, {135, Nothing}, {140, Nothing}};
    const int want[] = {60, 255, 0};
    int k = 0;
    for (const Case& c : cases) {
        int grey = 0;
        while (k < c.k) {
            grey = nextGrey(W / 2, H - 5);
            ++k;
        }
        EXPECT_NEAR(grey, want[c.shows], 3) << "frame +" << c.k;
    }
}

TEST_F(OverlayTest, TickerThatCouldNotMoveIsRefused)
{
    const QImage text = solid(QSize(W, 10), Qt::white);
    ASSERT_TRUE(scene->setScrollingText(text, solid(QSize(4, 4), Qt::black), 1, 10, 0, 0, 0));
    for (int i = 0; i < 30; ++i)
        mix();
    // Speed 0 is refused and the running ticker goes on.
    EXPECT_FALSE(scene->setScrollingText(text, solid(QSize(4, 4), Qt::black), 1, 0, 0, 0, 0));
    EXPECT_EQ(nextGrey(W / 2, H - 5), 255);
    // A picture without width is a null picture: the hide command.
    EXPECT_TRUE(scene->setScrollingText(QImage(0, 10, QImage::Format_ARGB32), QImage(), 0, 0, 0, 0, 0));
    EXPECT_EQ(nextGrey(W / 2, H - 5), 0);
}

TEST_F(OverlayTest, OverlayPictureOfAnotherSizeIsUploadedAnew)
{
    scene->setOverlayImage(solid(QSize(W / 2, H / 2), QColor(0, 255, 0)));
    QImage out = picture(mix().ndi);
    EXPECT_TRUE(near(out.pixelColor(W - 5, 5), QColor(0, 255, 0), 2)); // stretched over the frame

    QImage halves = solid(QSize(W, H), QColor(255, 0, 0));
    QPainter(&halves).fillRect(W / 2, 0, W - W / 2, H, QColor(0, 0, 255));
    scene->setOverlayImage(halves);
    out = picture(mix().ndi);
    EXPECT_TRUE(near(out.pixelColor(5, 5), QColor(255, 0, 0), 2));
    EXPECT_TRUE(near(out.pixelColor(W - 5, H - 5), QColor(0, 0, 255), 2));

    scene->setOverlayImage(QImage());
    EXPECT_EQ(nextGrey(5, 5), 0);
}

TEST_F(OverlayTest, CommentsShowAndHide)
{
    scene->setCommentsOverlayImage(solid(QSize(W, H), Qt::white), 5);
    EXPECT_EQ(nextGrey(W / 2, H / 2), 255);
    scene->setCommentsOverlayImage(QImage(), 0);
    EXPECT_EQ(nextGrey(W / 2, H / 2), 0);
}

TEST(CommentsOpacity, FullThenFadingOverThreeSeconds)
{
    // Shown for 5 s plus 3 s of fading: the timer interval is 8000 ms.
    struct Case { qint64 elapsed; float opacity; };
    const Case cases[] = {{0, 1}, {4999, 1}, {5000, 1}, {5600, 0.8f}, {6500, 0.5f},
                          {8000, 0}, {8200, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(OverlayLayers::commentsOpacity(8000, c.elapsed), c.opacity, 1e-4) << c.elapsed;
}
