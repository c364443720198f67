/*
 * Checks desktop capture from its pure parts up to live windows on an X display. The first tests
 * feed fixed tables or hand-made window lists to the pointer countdown, the frame ring, the window
 * matching, the chooser list and the area arithmetic, so they need no capture at all. The later
 * ones put coloured windows at known places, let a source capture them, and compare single pixels
 * of the picture read back from its framebuffer. In those, beforeDraw comes before draw on each
 * pass, and the result is polled with a time limit because windows and captures appear only some
 * time after the call. Tests that need a display skip themselves when there is none.
 */
#include "core/FilterSet.h"
#include "platform/X11Desktop.h"
#include "sources/DesktopWindows.h"
#include "sources/DrawingForm.h"
#include "sources/GLRetireQueue.h"
#include "sources/ScreenSource.h"
#include "sources/VideoRingBuffer.h"
#include "sources/WCapture.h"
#include "sources/WindowSource.h"
#include "tests/support/ColourWindow.h"
#include "tests/support/EventWait.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/TestEnv.h"

#include <QListWidget>
#include <QPushButton>
#include <QOpenGLFramebufferObject>
#include <gtest/gtest.h>

// ---- the pressed-pointer countdown -----------------------------------------

TEST(MouseMonitor, PressedPictureLastsTenMixedFramesAfterTheRelease)
{
    // The rows run in order on one shared counter, so each expected value depends on the rows
    // before it. A row inserted in the middle changes what the later ones start from.
    struct Step
    {
        const char* what;
        int event;   // 1 press, 2 release, 0 none
        int ticks;   // fixOneMixTick calls after it
        int counter; // expected afterwards
    };
    const Step steps[] = {
        {"press", 1, 0, 10},
        {"held: no countdown", 0, 25, 10},
        {"release", 2, 3, 7},
        {"press again during the countdown", 1, 0, 10},
        {"held again", 0, 4, 10},
        {"release and run out", 2, 10, 0},
        {"never below zero", 0, 5, 0},
        {"another event type changes nothing", 7, 0, 0},
    };
    // Both variables are globals that outlive a test, so they are cleared here to let the table
    // start from a known state.
    g_isMousePressed = 0;
    g_isMouseUpped = 0;
    for (const Step& s : steps) {
        // A press sets the counter to 10 and ticks leave it there while the button is held. Only
        // after a release does each tick take one off: 3 ticks give 7, and a new press puts it
        // back to 10.
        mouseMonitorEvent(s.event);
        for (int i = 0; i < s.ticks; ++i)
            fixOneMixTick();
        EXPECT_EQ(isMousePressed(), s.counter) << s.what;
    }
    // A press and release between two frames still shows ten frames.
    mouseMonitorEvent(1);
    // The release must not clear the counter. It stays at 10, nine ticks bring it to 1, which
    // still counts as pressed, and the tenth brings it to 0.
    mouseMonitorEvent(2);
    for (int i = 0; i < 9; ++i)
        fixOneMixTick();
    EXPECT_NE(isMousePressed(), 0);
    fixOneMixTick();
    EXPECT_EQ(isMousePressed(), 0);
}

// ---- the frame ring ---------------------------------------------------------

namespace {
// Returns the first byte of the next frame, which stands for the whole frame because writeMark
// fills it with one value. It does not call release_read, so the slot just read stays held until
// the next read.
unsigned char readMark(VideoRingBuffer& ring)
{
    unsigned char* frame = nullptr;
    int bytes = 0;
    // 0 means that nothing could be read, so the tests must use marks other than 0.
    if (!ring.read_frame(&frame, &bytes))
        return 0;
    EXPECT_EQ(bytes, ring.frameBytes);
    return frame[0];
}
void writeMark(VideoRingBuffer& ring, unsigned char mark)
{
    // The frame is exactly frameBytes long, since write_frame is given only a pointer and no
    // length to check against.
    std::vector<unsigned char> frame(size_t(ring.frameBytes), mark);
    ring.write_frame(frame.data());
}
} // namespace

TEST(VideoRingBuffer, OverrunKeepsTheReadPositionAndNeverOverwritesTheSlotBeingRead)
{
    // The ring has 3 slots. Marks 1, 2 and 3 go to slots 0, 1 and 2, and mark 4 goes round to slot
    // 0, leaving 4, 2, 3. Reading from slot 0 therefore gives the newest frame first and then the
    // two older ones.
    VideoRingBuffer ring(4, 2, 3);
    EXPECT_EQ(readMark(ring), 0) << "an empty ring gives nothing";
    for (unsigned char m : {1, 2, 3, 4})
        writeMark(ring, m);
    // Four writes leave a count of 3: the number of waiting frames stops at the number of slots.
    EXPECT_EQ(ring.getAvailable(), 3);
    // Slot 0 was rewritten by the fourth frame; the reader goes on from slot 0.
    EXPECT_EQ(readMark(ring), 4);
    EXPECT_EQ(readMark(ring), 2);
    EXPECT_EQ(readMark(ring), 3);
    // The count was used up by the three reads, so the old bytes still in the slots are not given
    // out again.
    EXPECT_EQ(readMark(ring), 0);

}

TEST(VideoRingBuffer, TheSlotHandedToTheReaderIsNotRewrittenUntilItsNextRead)
{
    VideoRingBuffer ring(4, 2, 3);
    writeMark(ring, 1);
    // This points into the ring's own storage and is not a copy, which is why the checks below can
    // watch slot 0 through it.
    unsigned char* held = nullptr;
    int bytes = 0;
    ASSERT_TRUE(ring.read_frame(&held, &bytes)); // slot 0, still being uploaded
    // Mark 2 goes to slot 1 and mark 3 to slot 2. Mark 4 skips the held slot 0 and replaces mark 2
    // in slot 1.
    for (unsigned char m : {2, 3, 4})
        writeMark(ring, m); // the third would land on slot 0: it goes to slot 1
    EXPECT_EQ(held[0], 1);
    // Each of the three writes was counted, although the last one replaced a frame that had not
    // been read.
    EXPECT_EQ(ring.getAvailable(), 3);
    // Giving the slot back early, without another read, is what lets mark 6 land on slot 0 below.
    ring.release_read();
    writeMark(ring, 5); // slot 2
    writeMark(ring, 6); // slot 0, free again
    EXPECT_EQ(held[0], 6);
}

// ---- which window a stored number stands for ------------------------------

TEST(WindowMatch, AStoredNumberIsCapturedOnlyForTheSameProgram)
{
    auto win = [](unsigned id, const char* owner, const char* title) {
        X11WindowInfo w;
        w.id = id;
        w.owner = owner;
        w.title = title;
        return w;
    };
    const QList<X11WindowInfo> now = {win(10, "Editor", "notes.txt"), win(11, "Browser", "News"),
                                      win(12, "Terminal", "shell")};
    // A live number is accepted when its owner agrees, whatever the title says. Otherwise owner
    // and title must both match some window in the list, and 0 means that none does. Number 11
    // stored for Editor now belongs to Browser, so the search by name finds window 10 instead.
    struct Case
    {
        const char* what;
        unsigned stored;
        const char* owner;
        const char* title;
        unsigned expected;
    } cases[] = {
        {"same window", 10, "Editor", "notes.txt", 10},
        {"same program, title changed", 10, "Editor", "other.txt", 10},
        {"number now another program's, window found by name", 11, "Editor", "notes.txt", 10},
        {"number now another program's, window gone", 11, "Player", "movie", 0},
        {"number gone, window found by name", 99, "Terminal", "shell", 12},
        {"number gone, same program but another title", 99, "Terminal", "other", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowSource::matchWindow(c.stored, c.owner, c.title, now), c.expected) << c.what;
}

// ---- the chooser's list ----------------------------------------------------

TEST(WindowList, StartsWithTheZoneAndTheScreenThenSortedWindowsOfAtLeast40)
{
    // Only the number, the owner and the size are filled in. The owner is the text the list shows
    // and sorts by.
    auto win = [](unsigned id, const char* owner, int w, int h) {
        X11WindowInfo i;
        i.id = id;
        i.owner = owner;
        i.bounds = QRect(0, 0, w, h);
        return i;
    };
    QListWidget list;
    // Both sides have to reach 40: 40 x 40 stays, while 39 x 300 and 300 x 39 are dropped although
    // their other side is long. Zeta is given first and must come out last.
    fillWindowList(&list, {win(5, "Zeta", 100, 100), win(6, "Alpha", 40, 40), win(7, "Narrow", 39, 300),
                           win(8, "Flat", 300, 39), win(9, "Beta", 640, 480)});
    QStringList texts;
    QList<int> ids;
    for (int i = 0; i < list.count(); ++i) {
        texts << list.item(i)->text();
        ids << list.item(i)->data(Qt::UserRole).toInt();
    }
    EXPECT_EQ(texts, QStringList({"Capture Zone", "Screen", "Alpha", "Beta", "Zeta"}));
    // The two fixed rows carry -1000 and 0 where the others carry a window number, so the code
    // that reads Qt::UserRole has to tell these values apart from real windows.
    EXPECT_EQ(ids, QList<int>({-1000, 0, 6, 9, 5}));
}

TEST(WindowList, ListsRealWindowsOnTheDisplay)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "needs the X server the test harness starts";
    ColourWindow big(Qt::darkCyan, "zv big");
    ColourWindow small(Qt::darkCyan, "zv small");
    ASSERT_TRUE(big.showAt(QRect(20, 20, 80, 60)));
    ASSERT_TRUE(small.showAt(QRect(200, 20, 39, 39)));
    QListWidget list;
    fillWindowList(&list, false);
    // The two fixed rows and the big window make at least 3. Other windows may be on the display
    // as well, so the exact count is not tested.
    ASSERT_GE(list.count(), 3);
    EXPECT_EQ(list.item(0)->text(), "Capture Zone");
    EXPECT_EQ(list.item(1)->text(), "Screen");
    QList<int> ids;
    // Starts at 2 to pass over the zone and screen rows, whose data are not window numbers.
    for (int i = 2; i < list.count(); ++i)
        ids << list.item(i)->data(Qt::UserRole).toInt();
    EXPECT_TRUE(ids.contains(int(big.xid())));
    // 39 x 39 is one pixel short of the limit on both sides.
    EXPECT_FALSE(ids.contains(int(small.xid())));

    EXPECT_EQ(getScreenshot(big.xid()).size(), QSize(80, 60));
    // Number 0 asks for the whole screen, the same meaning it has in the chooser's list.
    EXPECT_EQ(getScreenshot(0).size(), X11Desktop().screenSize());
    big.hide();
    EventWait::spin(100);
    // A height below 2 accepts a null picture, whose height is 0, as well as one with a single
    // row.
    EXPECT_LT(getScreenshot(big.xid()).height(), 2) << "a window that is gone counts as not found";
}

// ---- the capture-area window -----------------------------------------------

TEST(CaptureArea, TheInnerRectangleComesFromTheFramesGeometry)
{
    // The margins are 5 at the left, top and right and 20 at the bottom. QRect::right() is x +
    // width - 1, so a frame at 100 with width 530 ends at 629. That gives 629 - 5 = 624 across and
    // 629 - 20 = 609 down.
    struct Case
    {
        QRect frame;
        int left, top, right, bottom;
    } cases[] = {
        {QRect(100, 100, 530, 530), 105, 105, 624, 609},
        {QRect(0, 0, 50, 50), 5, 5, 44, 29},
        {QRect(-20, 10, 200, 100), -15, 15, 174, 89},
    };
    for (const Case& c : cases) {
        const QRect r = WCapture::captureAreaOf(c.frame);
        EXPECT_EQ(r.left(), c.left);
        EXPECT_EQ(r.top(), c.top);
        EXPECT_EQ(r.right(), c.right);
        EXPECT_EQ(r.bottom(), c.bottom);
    }
}

TEST(CaptureArea, TheWindowReportsTheAreaAndLockStopsTheBar)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "needs the X server the test harness starts";
    WCapture bar;
    QList<QRect> reported;
    QObject::connect(&bar, &WCapture::onNewPosition, [&](QRect r) { reported << r; });
    bar.move(10, 10);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, 10000));
    ASSERT_TRUE(EventWait::spinUntil([&] { return bar.drawingForm()->isVisible(); }, TestEnv::scaledMs(5000)));
    // The form sits directly under the bar, with its top left corner at the bar's lower left.
    EXPECT_EQ(bar.drawingForm()->pos(), bar.mapToGlobal(QPoint(0, 0)) + QPoint(0, bar.height()));
    EXPECT_FALSE(bar.drawingForm()->isDrawMode()) << "opens in pass-through mode";

    bar.drawingForm()->setGeometry(QRect(100, 100, 530, 530));
    // The signal is sent by hand so that exactly one report follows at once. The numbers are those
    // of the first row in the table above.
    emit bar.drawingForm()->newSize();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0], QRect(QPoint(105, 105), QPoint(624, 609)));

    // The release alone triggers the report, so no press or movement has to be simulated first.
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(reported.size(), 2) << "the end of a drag reports the area";
    // The count must still be 2 after the next release, which shows that the lock is looked at
    // when the button goes up.
    bar.findChild<QPushButton*>("cmdLock")->setChecked(true);
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(reported.size(), 2) << "a locked bar reports nothing";

    bar.on_drawButton_clicked();
    EXPECT_TRUE(bar.drawingForm()->isDrawMode());
    EXPECT_TRUE(EventWait::spinUntil([&] { return bar.drawingForm()->isVisible(); }, TestEnv::scaledMs(5000)));
    bar.on_clearButton_clicked();
    EXPECT_TRUE(bar.drawingForm()->isDrawMode()) << "Clear leaves the mode as it was";
}

// ---- capture with real windows ---------------------------------------------

namespace {
// Gives each capture test a GL context from GLTest and a FilterSet that is current for as long as
// the test runs.
class DesktopCaptureTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A skip or a fatal failure in the base class only leaves that function, so it has to be
        // looked up here before anything is built on the context.
        if (IsSkipped() || HasFatalFailure())
            return;
        filters.reset(new FilterSet);
        FilterSet::setCurrent(filters.get());
    }
    void TearDown() override
    {
        // The current pointer is cleared before the set is freed, so that it never refers to a
        // deleted object. The base class comes last, undoing SetUp in reverse order.
        FilterSet::setCurrent(nullptr);
        filters.reset();
        GLTest::TearDown();
    }

    // The source's picture read back: image row y is captured row y.
    QImage picture(WindowAndScreenSource& source) { return gl->readTarget(source.pictureFramebuffer()); }

    // Screen ticks and video ticks until the picture at `at` has `colour`.
    bool drawUntil(WindowAndScreenSource& source, QPoint at, QColor colour, unsigned* tick)
    {
        bool first = true;
        return EventWait::spinUntil([&] {
            // At the clocks' pace: a full-screen pass and read-back per try
            // would otherwise load the shared machine for nothing.
            if (!first)
                EventWait::spin(30);
            first = false;
            // The same order on each try: beforeDraw first, then draw. The tick is passed by
            // pointer, so its number keeps rising over several calls within one test.
            source.beforeDraw();
            int w = 0, h = 0;
            // A draw that fails or has no framebuffer yet means "not ready", and the loop tries
            // again until the time is up.
            if (!source.draw((*tick)++, &w, &h) || !source.pictureFramebuffer())
                return false;
            const QImage image = picture(source);
            // The bounds are tested before the pixel is read, because after a resize the picture
            // may still have the old, smaller size. Such a picture counts as not there yet.
            return at.x() < image.width() && at.y() < image.height()
                && pixelNear(image, at.x(), at.y(), colour, 3);
        }, TestEnv::scaledMs(5000));
    }

    std::unique_ptr<FilterSet> filters;
};
} // namespace

TEST_F(DesktopCaptureTest, AWindowIsCapturedInItsColourAndKeepsItsLastPictureWhenClosed)
{
    ColourWindow window(QColor(30, 90, 220));
    ASSERT_TRUE(window.showAt(QRect(200, 150, 160, 120)));
    WindowSource source;
    source.init(window.xid(), false);
    unsigned tick = 0;
    ASSERT_TRUE(drawUntil(source, QPoint(80, 60), QColor(30, 90, 220), &tick));
    EXPECT_EQ(source.width, 160);
    EXPECT_EQ(source.height, 120);
    EXPECT_TRUE(source.vflip);
    EXPECT_TRUE(source.screenTick);

    // From here on the window cannot deliver anything new. The source must go on reporting success
    // with the last size and picture instead of failing or turning black.
    window.close();
    EventWait::spin(100);
    for (int i = 0; i < 3; ++i) {
        source.beforeDraw();
        int w = 0, h = 0;
        EXPECT_TRUE(source.draw(tick++, &w, &h));
        EXPECT_EQ(QSize(w, h), QSize(160, 120));
    }
    EXPECT_TRUE(pixelNear(picture(source), 80, 60, QColor(30, 90, 220), 3));
}

TEST_F(DesktopCaptureTest, AResizedWindowReallocatesOnce)
{
    ColourWindow window(QColor(240, 200, 0));
    ASSERT_TRUE(window.showAt(QRect(100, 100, 120, 80)));
    WindowSource source;
    source.init(window.xid(), false);
    unsigned tick = 0;
    ASSERT_TRUE(drawUntil(source, QPoint(60, 40), QColor(240, 200, 0), &tick));
    EXPECT_EQ(source.allocations(), 1);

    window.resize(200, 140);
    window.setColour(QColor(0, 160, 80));
    // The point (190, 130) lies outside the old 120 x 80 picture, so a match proves the new size
    // as well as the new colour.
    ASSERT_TRUE(drawUntil(source, QPoint(190, 130), QColor(0, 160, 80), &tick));
    // Five more frames at an unchanged size must not allocate again. The total stays at 2, one for
    // the first size and one for the resize.
    for (int i = 0; i < 5; ++i) {
        source.beforeDraw();
        int w = 0, h = 0;
        source.draw(tick++, &w, &h);
    }
    EXPECT_EQ(QSize(source.width, source.height), QSize(200, 140));
    EXPECT_EQ(source.allocations(), 2);
}

TEST_F(DesktopCaptureTest, ThePointerPictureIsDrawnAtThePointerRelativeToTheWindow)
{
    ColourWindow window(QColor(0, 0, 160));
    ASSERT_TRUE(window.showAt(QRect(300, 200, 200, 160)));
    X11Desktop desktop;
    // Screen position (350, 240) is (50, 40) inside the window, whose corner is at (300, 200).
    desktop.warpPointer(QPoint(300 + 50, 200 + 40));
    WindowSource source;
    source.init(window.xid(), true);
    unsigned tick = 0;
    // The white body of the arrow, a few pixels right of and below its tip.
    ASSERT_TRUE(drawUntil(source, QPoint(50 + 4, 40 + 15), QColor(255, 255, 255), &tick));
    EXPECT_EQ(source.pointerPosition(), QPointF(50, 40));
    EXPECT_FALSE(source.pointerPressed());
    const QImage image = picture(source);
    EXPECT_TRUE(pixelNear(image, 40, 30, QColor(0, 0, 160), 3)) << "away from the pointer: the window";

    // Outside the window: nothing of the pointer shows.
    desktop.warpPointer(QPoint(10, 10));
    // The same point that was white must turn back to the window's blue, so the pointer is not
    // left behind in the picture.
    ASSERT_TRUE(drawUntil(source, QPoint(50 + 4, 40 + 15), QColor(0, 0, 160), &tick));
    // The position is still reported relative to the window, here (-290, -190). It is not limited
    // to the window's area.
    EXPECT_EQ(source.pointerPosition(), QPointF(10 - 300, 10 - 200));
}

TEST_F(DesktopCaptureTest, AWindowMadeWithoutPointerDrawsNone)
{
    ColourWindow window(QColor(0, 120, 0));
    ASSERT_TRUE(window.showAt(QRect(300, 200, 200, 160)));
    X11Desktop().warpPointer(QPoint(300 + 50, 200 + 40));
    WindowSource source;
    source.init(window.xid(), false);
    unsigned tick = 0;
    // The pointer stands at the same place as in the test above, so this point would be white if
    // the arrow were drawn.
    ASSERT_TRUE(drawUntil(source, QPoint(50 + 4, 40 + 15), QColor(0, 120, 0), &tick));
}

TEST_F(DesktopCaptureTest, TheScreenIsCapturedWithTheWindowWhereItIs)
{
    ColourWindow window(QColor(200, 40, 160));
    ASSERT_TRUE(window.showAt(QRect(500, 300, 100, 80)));
    ScreenSource source(false);
    source.init(false);
    EXPECT_TRUE(source.isRunning());
    EXPECT_EQ(QSize(source.width, source.height), X11Desktop().screenSize());
    unsigned tick = 0;
    // In a picture of the whole screen the coordinates are those of the screen: the middle of the
    // window is 500 + 50 across and 300 + 40 down.
    ASSERT_TRUE(drawUntil(source, QPoint(550, 340), QColor(200, 40, 160), &tick));

    source.play_pause();
    EXPECT_FALSE(source.isRunning());
    // The count is read after the stop, so frames taken up to that moment do not matter.
    const int taken = source.framesTaken();
    EventWait::spin(150);
    EXPECT_EQ(source.framesTaken(), taken) << "a stopped stream takes no frames";
    source.play_pause();
    EXPECT_TRUE(source.isRunning());
    EXPECT_TRUE(EventWait::spinUntil([&] { return source.framesTaken() > taken; }, TestEnv::scaledMs(5000)));
}

TEST_F(DesktopCaptureTest, TheScreensOwnPointerFollowsThePointer)
{
    ColourWindow window(QColor(90, 90, 90));
    ASSERT_TRUE(window.showAt(QRect(400, 400, 200, 200)));
    X11Desktop().warpPointer(QPoint(450, 450));
    ScreenSource source(false);
    source.init(true);
    unsigned tick = 0;
    // The arrow's body is looked for 4 right of and 15 below the tip at (450, 450), the same
    // offset as in the window test.
    ASSERT_TRUE(drawUntil(source, QPoint(454, 465), QColor(255, 255, 255), &tick));
    EXPECT_EQ(source.pointerPosition(), QPointF(450, 450));
}

TEST_F(DesktopCaptureTest, TheAreaGoesToTheSlotWithTheScreenRectangleFixedAtTheFirstCall)
{
    ScreenSource source(false);
    QList<QPair<QRect, QRect>> seen;
    QObject::connect(&source, &ScreenSource::newCaptureArea, [&](QRect r, QRect rs) { seen << qMakePair(r, rs); });
    source.setArea(QRect(10, 20, 300, 200));
    source.setArea(QRect(30, 40, 100, 100));
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].first, QRect(10, 20, 300, 200));
    EXPECT_TRUE(seen[0].second.isValid());
    // Each area is sent together with a screen rectangle, and the second call has to repeat the
    // one from the first.
    EXPECT_EQ(seen[1].second, seen[0].second);
    EXPECT_EQ(source.property("captureArea").toRect(), QRect(30, 40, 100, 100));
}

TEST_F(DesktopCaptureTest, GLObjectsOfARemovedSourceAreFreedOnTheThreadOfTheirContext)
{
    ColourWindow window(QColor(10, 10, 10));
    ASSERT_TRUE(window.showAt(QRect(100, 100, 60, 60)));
    // Made with new because the source has to be destroyed in the middle of the test, before the
    // queue is run.
    auto* source = new WindowSource;
    source->init(window.xid(), false);
    unsigned tick = 0;
    ASSERT_TRUE(drawUntil(*source, QPoint(30, 30), QColor(10, 10, 10), &tick));
    const int before = GLRetireQueue::pending();
    // Kept now because the context forgets its surface in doneCurrent, and it is needed to make
    // the context current again at the end.
    QSurface* surface = gl->context()->surface();
    // With no context current, shutdown cannot delete GL objects itself and has to hand them to
    // the queue.
    gl->context()->doneCurrent();
    source->shutdown(); // as the registry does, from the GUI side
    EXPECT_EQ(source->texture, 0u);
    EXPECT_EQ(GLRetireQueue::pending(), before + 1);
    // The source goes first, so the queued work must not depend on it any more.
    delete source;
    GLRetireQueue::runPending(); // this thread owns the test's context
    EXPECT_EQ(GLRetireQueue::pending(), before);
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << "left as it was found";
    // The fixture's TearDown expects the context as the test found it, so it is made current
    // again.
    gl->context()->makeCurrent(surface);
}
