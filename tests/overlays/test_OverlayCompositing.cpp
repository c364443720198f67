// Shipped overlay themes through the real compositor: the lower third's
// fade in, hold and fade out frame by frame, and the ticker's speed.
#include "overlays/ScrollingTextEditor.h"
#include "overlays/SubtitlesEditor.h"
#include "tests/core/MainSceneTest.h"
#include "tests/overlays/EditorTestSettings.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace {

class OverlayCompositing : public MainSceneTest
{
protected:
    void SetUp() override
    {
        background = Qt::black;
        MainSceneTest::SetUp();
    }
    QImage nextFrame() { return picture(mix().ndi); }

    // Leftmost column of the band rows [top, bottom] whose pixel is the
    // ticker text's yellow rather than the red band; -1 when none.
    static int leadingEdge(const QImage& frame, int top, int bottom, int left, int right)
    {
        for (int x = left; x <= right; ++x)
            for (int y = top; y <= bottom; ++y)
                if (qGreen(frame.pixel(x, y)) > 120)
                    return x;
        return -1;
    }
};

} // namespace

TEST_F(OverlayCompositing, LowerThirdFadesInHoldsAndFadesOut)
{
    // Drawn at the engine's work size: 1280 design pixels become W.
    const SubtitleTheme theme = SubtitlesEditor::loadTheme("Aurora");
    QImage lowerThird(theme.background);
    SubtitlesEditor::drawImage(lowerThird, theme, "Ada", "");
    ASSERT_EQ(lowerThird.width(), W);

    // A point of the panel away from the text, on the programme.
    const QPoint inPicture(W * 800 / 1280, lowerThird.height() * 150 / 180);
    const QPoint onScreen(inPicture.x(), H - lowerThird.height() + inPicture.y());
    const QColor panel = lowerThird.pixelColor(inPicture);
    ASSERT_GT(panel.alpha(), 200);
    const double full = qGray(panel.rgb()) * panel.alphaF();

    mix();
    scene->setSubtitlesImage(lowerThird, 4, 0, 0);
    // Frames after the call, and the lower third's opacity in each: ten
    // frames in, 4 x 25 frames on, the last ten out.
    struct Case { int k; double alpha; };
    const Case cases[] = {{1, 0.1}, {5, 0.5}, {10, 1.0}, {50, 1.0}, {89, 1.0},
                          {90, 0.9}, {95, 0.4}, {99, 0.0}, {100, 0.0}, {110, 0.0}};
    int k = 0;
    for (const Case& c : cases) {
        QImage frame;
        while (k < c.k) {
            frame = nextFrame();
            ++k;
        }
        EXPECT_NEAR(qGray(frame.pixel(onScreen)), full * c.alpha, 4) << "frame +" << c.k;
    }
}

TEST_F(OverlayCompositing, TickerMovesAtItsSpeedInPixelsPerFrame)
{
    const ScrollingTextTheme theme = ScrollingTextEditor::loadTheme("YellowRed");
    QImage text, band;
    ScrollingTextEditor::drawImage(text, band, theme, "NEWS", 1.0);
    ASSERT_LT(text.height(), H / 2);
    const int marginLeft = 12, marginRight = 12;
    const int bandWidth = W - marginLeft - marginRight;
    const int top = H - text.height(), bottom = H - 1;

    // The editor's speed spin box: 46 gives 50, 34 gives 170.
    for (int spin : {46, 34}) {
        const int speed = ScrollingTextEditor::compositorSpeed(spin);
        SCOPED_TRACE(speed);
        ASSERT_TRUE(scene->setScrollingText(text, band, 1, speed, marginLeft, marginRight, 0));
        // Wait for the text to come in from the right, then follow it for
        // 100 frames.
        int start = -1, frames = 0;
        while (start < 0 || start > W - marginRight - 4) {
            start = leadingEdge(nextFrame(), top, bottom, marginLeft, W - marginRight - 1);
            ASSERT_LT(++frames, 400);
        }
        QImage frame;
        for (int i = 0; i < 100; ++i)
            frame = nextFrame();
        const int end = leadingEdge(frame, top, bottom, marginLeft, W - marginRight - 1);
        ASSERT_GE(end, 0);
        const double perFrame = (start - end) / 100.0;
        EXPECT_NEAR(perFrame, 0.3 / speed * bandWidth, 0.025);
        scene->setScrollingText(QImage(), QImage(), 0, 0, 0, 0, 0);
        mix();
    }
}

// The editors connect themselves to the engine's compositor: their apply
// and hide buttons land on the programme.
TEST_F(OverlayCompositing, EditorsDriveTheProgramme)
{
    EditorTestSettings settings;
    const QPoint bottomLeft(W / 8, H - 3);
    const int bare = qGray(nextFrame().pixel(bottomLeft));

    SubtitlesEditor lowerThird;
    lowerThird.init();
    const QImage drawn = lowerThird.renderedImage();
    ASSERT_EQ(drawn.width(), W);
    const QPoint panel(W * 800 / 1280, drawn.height() * 150 / 180);
    const QPoint onScreen(panel.x(), H - drawn.height() + panel.y());
    QTest::mouseClick(lowerThird.findChild<QPushButton*>("apply1"), Qt::LeftButton);
    QImage frame;
    for (int i = 0; i < 12; ++i)
        frame = nextFrame();
    EXPECT_NEAR(qGray(frame.pixel(onScreen)), qGray(drawn.pixel(panel)) * drawn.pixelColor(panel).alphaF(), 4);
    QTest::mouseClick(lowerThird.findChild<QPushButton*>("pbHideNow"), Qt::LeftButton);
    EXPECT_EQ(qGray(nextFrame().pixel(onScreen)), bare);

    ScrollingTextEditor ticker;
    ticker.findChild<QComboBox*>("theme")->setCurrentText("YellowRed");
    QTest::mouseClick(ticker.findChild<QPushButton*>("apply1"), Qt::LeftButton);
    const QColor band(ScrollingTextEditor::loadTheme("YellowRed").backgroundColor);
    EXPECT_TRUE(near(nextFrame().pixelColor(bottomLeft), band, 3));
    QTest::mouseClick(ticker.findChild<QPushButton*>("pbHideNow"), Qt::LeftButton);
    EXPECT_EQ(qGray(nextFrame().pixel(bottomLeft)), bare);
}
