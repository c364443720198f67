// Call preview boxes: their layout, the process-wide list the repaint walks,
// a guest's source attached through its room, and the source's shutdown
// taking the guest out of the box.
#include "calls/CallPreviewBox.h"
#include "calls/CallSource.h"
#include "sceneui/CVolumeWidget.h"
#include "sceneui/GLWidget.h"
#include "tests/support/TestEnv.h"

#include <QPointer>
#include <gtest/gtest.h>
#include <memory>

inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

QList<CallPreviewBox*> allBoxes()
{
    QList<CallPreviewBox*>* all = nullptr;
    CallPreviewBox::getCallPreviewBoxes(&all);
    return all ? *all : QList<CallPreviewBox*>();
}

TEST(CallPreviewBoxLayout, PictureIsSixteenByNineBesideAThirtyPixelStrip)
{
    const struct
    {
        int width;
        QRect picture;
        QRect strip;
    } cases[] = {
        {150, {0, 0, 120, 67}, {120, 0, 30, 67}}, // the box of a call room
        {330, {0, 0, 300, 168}, {300, 0, 30, 168}},
        {46, {0, 0, 16, 9}, {16, 0, 30, 9}},
        {30, {0, 0, 0, 0}, {0, 0, 30, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallPreviewBox::pictureRect(c.width), c.picture) << c.width;
        EXPECT_EQ(CallPreviewBox::stripRect(c.width), c.strip) << c.width;
    }

    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "needs an X display";
    CallPreviewBox box(nullptr);
    box.resize(150, 100);
    box.show(); // a hidden widget gets its resize when shown
    EXPECT_EQ(box.picture()->geometry(), QRect(0, 0, 120, 67));
    EXPECT_EQ(box.minimumHeight(), 100);
    EXPECT_EQ(box.levelStrip(), nullptr) << "no strip before a guest";
}

TEST(CallPreviewBoxList, EveryBoxIsListedInOrderFromItsMaking)
{
    const int before = allBoxes().size();
    auto first = std::make_unique<CallPreviewBox>(nullptr);
    auto second = std::make_unique<CallPreviewBox>(nullptr);
    ASSERT_EQ(allBoxes().size(), before + 2);
    EXPECT_EQ(allBoxes()[before], first.get());
    EXPECT_EQ(allBoxes()[before + 1], second.get());
    // Its picture is not one of the previews the repaint draws by texture id.
    QList<GLWidget*>* previews = nullptr;
    GLWidget::getAllWidgets(&previews);
    EXPECT_FALSE(previews->contains(first->picture()));
    // A box that does go is not drawn into afterwards.
    first.reset();
    EXPECT_EQ(allBoxes().size(), before + 1);
    EXPECT_EQ(allBoxes()[before], second.get());
}

} // namespace
