// The small preview window: its place and size, its buttons, the preference,
// the double-click, dragging and the focus frame.
#include "app/MiniButtons.h"
#include "app/PreviewWindow.h"
#include "core/EngineFactory.h"
#include "core/IManager.h"
#include "core/Manager.h"
#include "sceneui/GLWidget.h"
#include "sceneui/MainSceneWidget.h"
#include "tests/support/EventWait.h"
#include "tests/support/TestEnv.h"

#include <QCursor>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// Runs PreviewWindow without a main window and checks its geometry, styles, preference and mouse
// handling. The first case calls the static geometryFor alone, and the others build a window and
// send it events. The window's shape follows the engine behind global_manager, so the square case
// sets that pointer before building the window and clears it afterwards. SetUp clears QSettings,
// so showPreview starts unset.
class PreviewWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): windows need one; scripts/test.sh starts Xvfb";
        QSettings().clear();
    }
};

TEST_F(PreviewWindowTest, SitsNearTheBottomRightCornerOfTheAvailableArea)
{
    struct Case
    {
        QSize available;
        bool square;
        QRect expected;
    };
    // The gaps are 36 pixels on the right and 16 at the bottom for both shapes. Wide on 1920x1080:
    // 1920 - 36 - 324 = 1560 and 1080 - 16 - 184 = 880. Square: 1920 - 36 - 184 = 1700.
    const Case cases[] = {
        {{1920, 1080}, false, QRect(1560, 880, 324, 184)},
        {{1920, 1080}, true, QRect(1700, 880, 184, 184)},
        {{1280, 800}, false, QRect(920, 600, 324, 184)},
        {{2560, 1440}, true, QRect(2340, 1240, 184, 184)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewWindow::geometryFor(c.available, c.square), c.expected)
            << c.available.width() << "x" << c.available.height() << " square " << c.square;
}

TEST_F(PreviewWindowTest, LaysOutThePreviewAndTheButtons)
{
    PreviewWindow w;
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.size(), QSize(324, 184));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(w.preview()->geometry(), QRect(2, 2, 320, 180));
    EXPECT_EQ(w.preview()->preview()->geometry(), QRect(0, 0, 320, 180));
    // The buttons hang from the right edge with a gap of 6: 324 - 6 - 156 = 162. In the square
    // window the same rule gives 22.
    EXPECT_EQ(w.miniButtons()->geometry(), QRect(324 - 6 - 156, 0, 156, 32));

    MiniButtons* b = w.miniButtons();
    EXPECT_EQ(b->cmdLive()->text(), "OnAir");
    EXPECT_EQ(b->cmdRec()->text(), "Rec");
    EXPECT_EQ(b->cmdLive()->cursor().shape(), Qt::PointingHandCursor);
    const QString inactive = "background-color:white;border:1px solid lightgray;border-radius:5px;";
    const QString active = "background-color:#FC444B;color:white;border:1px solid lightgray;border-radius:5px;";
    EXPECT_EQ(b->cmdLive()->styleSheet(), inactive);
    b->setLiveState(true);
    EXPECT_EQ(b->cmdLive()->styleSheet(), active);
    EXPECT_EQ(b->cmdRec()->styleSheet(), inactive);
    // Rec goes on while Live goes off, which shows that neither button's state touches the other's
    // style.
    b->setRecState(true);
    b->setLiveState(false);
    EXPECT_EQ(b->cmdLive()->styleSheet(), inactive);
    EXPECT_EQ(b->cmdRec()->styleSheet(), active);
}

TEST_F(PreviewWindowTest, SquareWorkSizeGivesASquareWindow)
{
    EngineFactory::reset();
    Manager engine;
    // The window takes no engine as an argument, so the 1080x1080 size reaches it through this
    // pointer, which must be set before the window is built.
    global_manager = &engine;
    engine.start(1080, 1080);
    {
        // The inner scope destroys the window while the engine still runs.
        PreviewWindow w;
        EXPECT_EQ(w.size(), QSize(184, 184));
        EXPECT_EQ(w.preview()->size(), QSize(180, 180));
        EXPECT_EQ(w.miniButtons()->pos(), QPoint(184 - 6 - 156, 0));
    }
    engine.stop();
    // The engine is a local, so its address must not stay behind. The checks above are EXPECT,
    // which carry on after a failure, so this line is still reached.
    global_manager = nullptr;
}

TEST_F(PreviewWindowTest, ShowsOnlyWhenThePreferenceAllows)
{
    PreviewWindow w;
    QSettings().setValue("showPreview", false);
    // showPreview asks the preference, while the plain show() used in other cases does not.
    w.showPreview();
    EXPECT_FALSE(w.isVisible());
    QSettings().setValue("showPreview", true);
    w.showPreview();
    EXPECT_TRUE(w.isVisible());
}

TEST_F(PreviewWindowTest, DoubleClickHidesItAndAsksForTheMainWindow)
{
    PreviewWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QSignalSpy asked(&w, &PreviewWindow::showMainWindow);
    // The click lands on the innermost picture widget and must still reach the window two levels
    // up.
    QTest::mouseDClick(w.preview()->preview(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(asked.count(), 1);

    // Anywhere else in the window too.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The picture covers x 2 to 321 and y 2 to 181, so (1, 182) lies on the bare frame.
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(1, 182));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(asked.count(), 2);
}

TEST_F(PreviewWindowTest, DraggingThePictureMovesTheWindowWithTheCursor)
{
    PreviewWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QPoint start = w.pos();

    QCursor::setPos(w.mapToGlobal(QPoint(50, 40)));
    // The X server moves the cursor in its own time, so the test waits until the position reads
    // back.
    EventWait::spinUntil([&] { return w.mapFromGlobal(QCursor::pos()) == QPoint(50, 40); }, 2000);
    ASSERT_EQ(w.mapFromGlobal(QCursor::pos()), QPoint(50, 40));
    // In the picture's coordinates. With the 2-pixel frame added it is (50, 40), the same spot as
    // the real cursor.
    QTest::mousePress(w.preview()->preview(), Qt::LeftButton, Qt::NoModifier, QPoint(48, 38));
    EXPECT_EQ(w.pressPoint(), QPoint(50, 40));

    // The move arrives in the window's coordinates; each is rounded.
    QMouseEvent move(QEvent::MouseMove, QPointF(60.4, 45.6), w.mapToGlobal(QPoint(60, 46)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // (60.4, 45.6) rounds to (60, 46), and less the press point (50, 40) that is a shift of (10,
    // 6). Cutting off the fractions would give (10, 5).
    QApplication::sendEvent(&w, &move);
    EXPECT_EQ(w.pos(), start + QPoint(10, 6));
    QTest::mouseRelease(w.preview()->preview(), Qt::LeftButton, Qt::NoModifier, QPoint(58, 44));
}

TEST_F(PreviewWindowTest, FocusTurnsTheFrameWhiteAndLosingItGray)
{
    PreviewWindow w;
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    // Sent straight to the window, so the result does not hang on the window system granting
    // focus.
    QApplication::sendEvent(&w, &in);
    // The class name in the selector keeps the colour off the child widgets.
    EXPECT_EQ(w.styleSheet(), "PreviewWindow {background-color:white;}");
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(&w, &out);
    EXPECT_EQ(w.styleSheet(), "PreviewWindow {background-color:gray;}");
}
