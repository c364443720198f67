/*
 * Grabs the screen and small windows of one known colour from a running X server and compares
 * pixels, sizes and window list entries with what was put there. It also moves the pointer and
 * reads it back, and runs a frame stream through start, stop and restart. The fixture opens a
 * desktop connection per test. Painting happens some time after a window is shown, so the picture
 * tests grab repeatedly until the colour arrives or a scaled time limit ends. The cursor blending
 * is checked on a frame built by hand, outside the fixture.
 */
#include "platform/X11Desktop.h"
#include "platform/X11DisplayStream.h"
#include "tests/support/ColourWindow.h"
#include "tests/support/EventWait.h"
#include "tests/support/TestEnv.h"

#include <QGuiApplication>
#include <atomic>
#include <gtest/gtest.h>

namespace {
// The bytes lie in memory as blue, green, red, alpha. Nothing checks the range, so callers must
// know that the image covers x and y.
QColor pixelAt(const X11Image& image, int x, int y)
{
    const uint8_t* p = image.pixels.data() + size_t(y) * image.stride + size_t(x) * 4;
    return QColor(p[2], p[1], p[0], p[3]);
}

// Leaves alpha out of the comparison; the root test checks it separately.
bool near(QColor a, QColor b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class X11DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the X server the test harness starts";
        ASSERT_TRUE(desktop.isOpen());
    }
    // Constructed with the fixture, before SetUp() runs, and so also when DISPLAY is unset and the
    // test is about to be skipped.
    X11Desktop desktop;
};
} // namespace

TEST_F(X11DesktopTest, RootAndWindowGrabsHoldTheWindowsColour)
{
    ColourWindow window(QColor(20, 200, 60));
    ASSERT_TRUE(window.showAt(QRect(120, 90, 200, 150)));

    X11Image root;
    ASSERT_TRUE(EventWait::spinUntil([&] {
        // (220, 160) on the screen is (100, 70) inside the window placed at (120, 90).
        if (desktop.grabRoot(root) && near(pixelAt(root, 220, 160), QColor(20, 200, 60)))
            return true;
        // Runs the event loop between grabs, so the window gets to paint itself.
        EventWait::spin(30);
        return false;
    }, TestEnv::scaledMs(5000)));
    EXPECT_EQ(root.width, desktop.screenSize().width());
    EXPECT_EQ(root.height, desktop.screenSize().height());
    EXPECT_EQ(pixelAt(root, 220, 160).alpha(), 255);

    // The first grab of a window may come before the program has repainted
    // it into its redirected picture: wait for the whole picture.
    X11Image shot;
    // The first and last pixel of the 200 x 150 window, and its middle.
    const QPoint probes[] = {QPoint(0, 0), QPoint(199, 149), QPoint(100, 75)};
    // The result is kept and checked last, so that after a timeout the checks below can tell which
    // size or pixel was wrong.
    const bool whole = EventWait::spinUntil([&] {
        // The size comes first, as pixelAt() must not read a probe outside a smaller picture.
        if (!desktop.grabWindow(window.xid(), shot) || shot.width != 200 || shot.height != 150)
            return false;
        for (QPoint p : probes)
            if (!near(pixelAt(shot, p.x(), p.y()), QColor(20, 200, 60)))
                return false;
        return true;
    }, TestEnv::scaledMs(5000));
    ASSERT_EQ(shot.width, 200);
    ASSERT_EQ(shot.height, 150);
    EXPECT_EQ(shot.stride, 200 * 4);
    for (QPoint p : probes)
        EXPECT_TRUE(near(pixelAt(shot, p.x(), p.y()), QColor(20, 200, 60))) << p.x() << "," << p.y();
    EXPECT_TRUE(whole);
}

TEST_F(X11DesktopTest, AWindowPartlyOffScreenIsGrabbedWhole)
{
    const QSize screen = desktop.screenSize();
    ColourWindow window(QColor(250, 10, 10));
    // Only 60 of the 160 columns are on the screen. Column 150, probed below, lies beyond the
    // edge, so cutting the window out of the root picture could not give its colour.
    ASSERT_TRUE(window.showAt(QRect(screen.width() - 60, 200, 160, 100)));
    X11Image shot;
    ASSERT_TRUE(EventWait::spinUntil([&] {
        return desktop.grabWindow(window.xid(), shot) && shot.width == 160
            && near(pixelAt(shot, 150, 50), QColor(250, 10, 10));
    }, TestEnv::scaledMs(5000)));
}

TEST_F(X11DesktopTest, HiddenOrUnknownWindowsGiveNoPicture)
{
    ColourWindow window(Qt::blue);
    ASSERT_TRUE(window.showAt(QRect(50, 50, 80, 80)));
    // Read while the window is still shown, then used after it is hidden.
    const uint32_t id = window.xid();
    window.hide();
    EventWait::spin(100);
    X11Image shot;
    EXPECT_FALSE(desktop.grabWindow(id, shot));
    EXPECT_FALSE(desktop.grabWindow(0x7ffffff0u, shot));
    EXPECT_FALSE(desktop.grabWindow(0, shot));
}

TEST_F(X11DesktopTest, TheWindowListNamesProgramAndTitleAndFollowsVisibility)
{
    ColourWindow shown(Qt::gray, "zv listed window");
    ColourWindow hidden(Qt::gray, "zv hidden window");
    ASSERT_TRUE(shown.showAt(QRect(300, 300, 120, 90)));
    ASSERT_TRUE(hidden.showAt(QRect(450, 300, 120, 90)));
    hidden.hide();
    EventWait::spin(100);

    auto find = [](const QList<X11WindowInfo>& list, uint32_t id) {
        for (const X11WindowInfo& w : list)
            if (w.id == id)
                return w;
        // An entry with id 0 means not found, which the check of the hidden window relies on.
        return X11WindowInfo();
    };
    // false lists only what is visible; true, used at the end, adds hidden windows.
    const QList<X11WindowInfo> onScreen = desktop.listWindows(false);
    const X11WindowInfo info = find(onScreen, shown.xid());
    ASSERT_EQ(info.id, shown.xid());
    EXPECT_EQ(info.title, "zv listed window");
    EXPECT_FALSE(info.owner.isEmpty());
    EXPECT_EQ(info.bounds, QRect(300, 300, 120, 90));
    EXPECT_TRUE(info.viewable);
    EXPECT_EQ(find(onScreen, hidden.xid()).id, 0u);
    EXPECT_EQ(find(desktop.listWindows(true), hidden.xid()).id, hidden.xid());
}

TEST_F(X11DesktopTest, ThePointerIsReadWhereItWasMoved)
{
    for (QPoint to : {QPoint(10, 20), QPoint(640, 360), QPoint(0, 0)}) {
        desktop.warpPointer(to);
        QPoint at;
        // Starts as true, so a query that never writes it fails the check below.
        bool down = true;
        ASSERT_TRUE(desktop.queryPointer(&at, &down));
        EXPECT_EQ(at, to);
        EXPECT_FALSE(down);
    }
}

TEST(X11DisplayStream, BlendsThePointerPictureByItsAlphaAndClipsItAtTheEdges)
{
    X11Image frame;
    frame.width = 4;
    frame.height = 4;
    // 4 pixels of 4 bytes; 4 such rows give the 64 bytes below.
    frame.stride = 16;
    frame.pixels.assign(64, 0);
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
        frame.pixels[i] = 200; // blue
        frame.pixels[i + 3] = 255;
    }
    X11CursorImage cursor;
    cursor.size = QSize(2, 2);
    cursor.hotspot = QPoint(1, 1);
    cursor.position = QPoint(0, 0); // top-left quarter falls off the frame
    // Opaque white, half-transparent black (premultiplied), clear, opaque red.
    cursor.argb = {0xffffffffu, 0x80000000u, 0x00000000u, 0xffff0000u};
    X11DisplayStream::blendCursor(frame, cursor);
    auto px = [&](int x, int y) { return pixelAt(frame, x, y); };
    EXPECT_EQ(px(0, 0), QColor(255, 0, 0)); // the red pixel lands at (0,0)
    EXPECT_EQ(px(1, 0), QColor(0, 0, 200));
    EXPECT_EQ(px(1, 1), QColor(0, 0, 200));

    // The hotspot (1, 1) is taken off, so the picture now starts at (1, 1) and all four pixels
    // land inside the frame.
    cursor.position = QPoint(2, 2);
    X11DisplayStream::blendCursor(frame, cursor);
    EXPECT_EQ(px(1, 1), QColor(255, 255, 255));
    // Premultiplied: the cursor adds 0 and the frame keeps (255 - 128) / 255 of its 200, which is
    // 99.6 and rounds to 100.
    EXPECT_EQ(px(2, 1), QColor(0, 0, 100)); // half covered by black
    EXPECT_EQ(px(1, 2), QColor(0, 0, 200));
    EXPECT_EQ(px(2, 2), QColor(255, 0, 0));
}

TEST_F(X11DesktopTest, TheStreamDeliversFramesAndReportsItsStopOnce)
{
    // Atomic, so the handler may run on another thread than the test.
    std::atomic<int> frames{0}, stops{0};
    std::atomic<int> width{0};
    // Declared after the counters that its handler holds by reference, so it is destroyed before
    // them. That matters because the test ends with the stream running.
    X11DisplayStream stream(25.0, false, [&](int status, X11Image* frame) {
        if (status == X11DisplayStream::Stopped)
            stops++;
        else if (frame) {
            width = frame->width;
            frames++;
        }
    });
    EXPECT_EQ(stream.size(), desktop.screenSize());
    ASSERT_TRUE(stream.start());
    ASSERT_TRUE(EventWait::spinUntil([&] { return frames >= 3; }, TestEnv::scaledMs(5000)));
    EXPECT_EQ(width, desktop.screenSize().width());
    EXPECT_TRUE(stream.stop(TestEnv::scaledMs(2000)));
    EXPECT_EQ(stops, 1);
    // At 25 frames a second, the 150 ms wait would let about three more frames in if the stream
    // were still running.
    const int after = frames;
    EventWait::spin(150);
    EXPECT_EQ(frames, after);
    EXPECT_TRUE(stream.stop(100)); // stopping twice is harmless

    ASSERT_TRUE(stream.start()); // and it starts again
    ASSERT_TRUE(EventWait::spinUntil([&] { return frames > after; }, TestEnv::scaledMs(5000)));
}
