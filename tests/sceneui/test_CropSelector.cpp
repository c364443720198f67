// The crop selector driven by hand-made mouse events (Qt 5's QTest::mouseMove
// carries no buttons, so a drag is a press, moves with the button held and a
// release), and its place in the slot widget.
#include "core/SceneSlot.h"
#include "sceneui/RubberBand.h"
#include "sceneui/SceneUiShell.h"
#include "sceneui/SlotButtonsWidget.h"
#include "sceneui/SlotWidget.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

} // namespace

// GoogleTest finds this printer by argument-dependent lookup, which for QRect searches the global
// namespace. It would not be found inside the unnamed namespace, so that one is closed before it
// and opened again after it.
void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}

namespace {

// `button` is the button that changed and `held` the set still down after the event, which is how
// Qt reports them. sendEvent delivers before it returns, so the event can live on the stack and
// the caller can check the band at once.
void send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(p), w->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void press(QWidget* w, QPoint p)
{
    send(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
}

// A move changes no button, so the left one appears only among those held.
void dragTo(QWidget* w, QPoint p)
{
    send(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
}

// The released button is already gone from the held set.
void release(QWidget* w, QPoint p)
{
    send(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

// The whole distance comes in a single move, so a far target such as (999, 999) tests the limits
// in one jump. The release is at the same point and adds no movement.
void drag(QWidget* w, QPoint from, QPoint to)
{
    press(w, from);
    dragTo(w, to);
    release(w, to);
}

struct Drag
{
    QPoint from;
    QPoint to;
};

class CropSelectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp with `band` still null; GoogleTest then leaves out the test
        // body, so nothing dereferences it.
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): the selector is a widget";
        SceneUiShell::initResources();
        band = make();
    }
    // Shown, as on the slot: a hidden widget gets its resize only when shown.
    static std::unique_ptr<RubberBand> make(QSize size = QSize(400, 300))
    {
        auto selector = std::make_unique<RubberBand>();
        selector->resize(size);
        selector->show();
        return selector;
    }
    std::unique_ptr<RubberBand> band;
};

} // namespace

TEST_F(CropSelectorTest, BandStartsCentredAtHalfSize)
{
    // Half of 400 x 300 is 200 x 150, and the rest is split evenly: (400 - 200) / 2 = 100 and (300
    // - 150) / 2 = 75.
    EXPECT_EQ(band->band(), QRect(100, 75, 200, 150));
    // Odd sizes round down: 401 / 2 gives 200 and (401 - 200) / 2 gives 100, so one extra pixel
    // changes nothing. A band that was not dragged is laid out anew at each resize, as the next
    // size shows.
    band->resize(401, 301);
    EXPECT_EQ(band->band(), QRect(100, 75, 200, 150));
    band->resize(301, 201);
    EXPECT_EQ(band->band(), QRect(75, 50, 150, 100));
}

// In a 400 x 300 selector; the band starts at (100, 75) 200 x 150, so its
// right column is 299 and its bottom row 224.
TEST_F(CropSelectorTest, DragsMoveAndResizeTheBand)
{
    struct Case
    {
        const char* what;
        // True unlocks the proportions first, so that width and height change independently.
        bool free;
        // Applied in order to the same band, so each drag must start from where the one before
        // left the edges.
        std::vector<Drag> drags;
        QRect expected;
    };
    // Held, the sides stay at 4:3. The right edge pulled by 40 gives width 240 and height 240 * 3
    // / 4 = 180; the bottom edge pulled by 40 gives height 190 and width 190 * 4 / 3 = 253,
    // rounded down. In the case cut at the bottom, the band is first narrowed to 100 x 75 and
    // moved to top 200; widening to 300 would need height 225, but only 100 rows are left, so the
    // width falls back to 133. A held corner follows the horizontal movement: 60 to the right
    // gives 260 x 195 although the pointer went up.
    const std::vector<Case> cases = {
        {"held: right edge to width 240", false, {{{299, 150}, {339, 150}}}, QRect(100, 75, 240, 180)},
        {"held: right edge past the minimum", false, {{{299, 150}, {0, 150}}}, QRect(100, 75, 20, 15)},
        {"held: right edge past the selector", false, {{{299, 150}, {999, 150}}}, QRect(100, 75, 300, 225)},
        {"held: widened at top 200, cut at the bottom",
         false,
         {{{299, 150}, {199, 150}}, {{150, 110}, {150, 235}}, {{199, 230}, {399, 230}}},
         QRect(100, 200, 133, 100)},
        {"free: right edge keeps the height", true, {{{299, 150}, {339, 150}}}, QRect(100, 75, 240, 150)},
        {"held: bottom edge", false, {{{150, 224}, {150, 264}}}, QRect(100, 75, 253, 190)},
        {"free: bottom edge", true, {{{150, 224}, {150, 264}}}, QRect(100, 75, 200, 190)},
        {"free: bottom edge past the minimum and the selector",
         true,
         {{{150, 224}, {150, -50}}, {{150, 94}, {150, 999}}},
         QRect(100, 75, 200, 225)},
        {"free: corner, each side its own", true, {{{299, 224}, {349, 174}}}, QRect(100, 75, 250, 100)},
        {"free: corner to the far corner", true, {{{299, 224}, {999, 999}}}, QRect(100, 75, 300, 225)},
        {"free: corner to the origin", true, {{{299, 224}, {0, 0}}}, QRect(100, 75, 20, 20)},
        {"held: corner", false, {{{299, 224}, {359, 0}}}, QRect(100, 75, 260, 195)},
        {"held: corner cut at the bottom", false, {{{299, 224}, {999, 999}}}, QRect(100, 75, 300, 225)},
        {"right-edge strip above the band", false, {{{302, 10}, {342, 10}}}, QRect(100, 75, 240, 180)},
        {"bottom-edge strip left of the band", true, {{{5, 221}, {5, 241}}}, QRect(100, 75, 200, 170)},
        {"just outside the right-edge strip", false, {{{303, 10}, {343, 10}}}, QRect(100, 75, 200, 150)},
        {"inside edge zone at L + 5: nothing", false, {{{105, 150}, {155, 150}}}, QRect(100, 75, 200, 150)},
        {"inside at L + 6: moves", false, {{{106, 150}, {116, 160}}}, QRect(110, 85, 200, 150)},
        {"moved against the right and bottom", false, {{{200, 150}, {999, 999}}}, QRect(200, 150, 200, 150)},
        {"moved against the left and top", false, {{{200, 150}, {-99, -99}}}, QRect(0, 0, 200, 150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new selector for each case, because the band and the lock state would otherwise carry
        // over from the case before.
        band = make();
        if (c.free)
            QTest::mouseClick(band->aspectButton(), Qt::LeftButton);
        // The aspect button is checked when the proportions are free and unchecked when they are
        // held.
        ASSERT_EQ(band->aspectButton()->isChecked(), c.free);
        for (const Drag& d : c.drags)
            drag(band.get(), d.from, d.to);
        EXPECT_EQ(band->band(), c.expected);
    }
}

TEST_F(CropSelectorTest, ReleaseEndsTheDragAndHoverSetsTheCursor)
{
    press(band.get(), {299, 150});
    dragTo(band.get(), {339, 150});
    release(band.get(), {339, 150});
    const QRect after = band->band();
    // The left button is reported as held but no press came before, so the move must change
    // nothing: a drag begins with a press, not with the button state.
    dragTo(band.get(), {379, 150});
    send(band.get(), QEvent::MouseMove, {150, 150}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(band->band(), after);

    // The strips run along the whole selector, so the points at y = 20 and x = 20 lie beside the
    // band and still count. Each point is within 3 pixels of an edge: 337 and 342 around column
    // 339, 257 and 251 around row 254. The last one is in both strips and gets the diagonal
    // cursor.
    struct Hover
    {
        QPoint at;
        Qt::CursorShape shape;
    };
    // The band is now (100, 75) 240 x 180: right column 339, bottom row 254.
    for (const Hover& h : std::vector<Hover>{{{150, 150}, Qt::ArrowCursor},
                                             {{337, 20}, Qt::SizeHorCursor},
                                             {{20, 257}, Qt::SizeVerCursor},
                                             {{342, 251}, Qt::SizeFDiagCursor}}) {
        send(band.get(), QEvent::MouseMove, h.at, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(band->cursor().shape(), h.shape) << h.at.x() << "," << h.at.y();
    }
}

TEST_F(CropSelectorTest, AspectLockTakesTheSelectorsProportions)
{
    QPushButton* aspect = band->aspectButton();
    QTest::mouseClick(aspect, Qt::LeftButton);
    EXPECT_EQ(aspect->property("picture").toString(), ":crop_unlock");
    // A free 300 x 100 band, moved down to the bottom.
    drag(band.get(), {299, 224}, {399, 174});
    // The band is 300 x 100 at (100, 75) here. Moving it by (-100, 150) asks for top 225, which is
    // held at 300 - 100 = 200.
    drag(band.get(), {200, 100}, {100, 250});
    ASSERT_EQ(band->band(), QRect(0, 200, 300, 100));

    // Locking again keeps the corner and the width and works out the height anew: 300 * 300 / 400
    // = 225.
    QTest::mouseClick(aspect, Qt::LeftButton);
    EXPECT_EQ(aspect->property("picture").toString(), ":crop_lock");
    EXPECT_EQ(band->band(), QRect(0, 200, 300, 225)); // past the bottom, as locking leaves it
}

TEST_F(CropSelectorTest, ButtonsReportTheChoice)
{
    // The spies record from their construction on, so they must exist before the first click.
    QSignalSpy selected(band.get(), &RubberBand::rectSelected);
    QSignalSpy canceled(band.get(), &RubberBand::canceled);
    drag(band.get(), {150, 150}, {140, 140});

    QTest::mouseClick(band->applyButton(), Qt::LeftButton);
    ASSERT_EQ(selected.count(), 1);
    // takeFirst also empties the spy, so the count of 1 after Reset is Reset's own signal.
    EXPECT_EQ(selected.takeFirst().at(0).toRect(), QRect(90, 65, 200, 150));

    QTest::mouseClick(band->resetButton(), Qt::LeftButton);
    ASSERT_EQ(selected.count(), 1);
    const QRect reset = selected.takeFirst().at(0).toRect();
    // Reset travels through the same signal as a selection, with the null rectangle meaning that
    // no part was chosen.
    EXPECT_TRUE(reset.isNull());
    EXPECT_EQ(reset, QRect());

    QTest::mouseClick(band->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_EQ(selected.count(), 0);
}

TEST_F(CropSelectorTest, SlotWidgetCropsThroughTheSelector)
{
    // Declared before the widget that points to it, so it is destroyed after it.
    SceneSlot slot(QRectF(0, 0, 1, 1), nullptr);
    SlotWidget widget(&slot, nullptr);
    widget.resize(400, 300);
    widget.show();
    QApplication::processEvents();
    RubberBand* selector = widget.cropSelector();

    // Emitting the buttons' signal stands in for the click. Page 2 holds the selector, and each of
    // the three choices leads back to page 1.
    emit widget.buttons()->cropClicked();
    EXPECT_EQ(widget.page(), 2);
    // The selector takes its size when its page is shown, and the band is laid out from that size,
    // so the events must run before either is checked.
    QApplication::processEvents();
    ASSERT_EQ(selector->size(), QSize(400, 300));
    ASSERT_EQ(selector->band(), QRect(100, 75, 200, 150));
    // The crop is in fractions of the widget: x is 100 / 400, y is (300 - 75 - 150) / 300, both
    // 0.25, and each side is half.
    QTest::mouseClick(selector->applyButton(), Qt::LeftButton);
    EXPECT_EQ(widget.page(), 1);
    // (100, 75) 200 x 150 of 400 x 300, y from the bottom.
    EXPECT_EQ(slot.cropRect, QRectF(0.25, 0.25, 0.5, 0.5));

    // The band stays where it was left; Cancel keeps the reset crop.
    drag(selector, {150, 150}, {50, 100});
    // Opening the selector already clears the slot's crop, which is why Cancel afterwards leaves
    // none rather than the crop applied earlier.
    emit widget.buttons()->cropClicked();
    EXPECT_TRUE(slot.cropRect.isNull());
    EXPECT_EQ(selector->band(), QRect(0, 25, 200, 150));
    QTest::mouseClick(selector->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(widget.page(), 1);
    EXPECT_TRUE(slot.cropRect.isNull());

    emit widget.buttons()->cropClicked();
    QTest::mouseClick(selector->resetButton(), Qt::LeftButton);
    EXPECT_EQ(widget.page(), 1);
    EXPECT_TRUE(slot.cropRect.isNull());
}
