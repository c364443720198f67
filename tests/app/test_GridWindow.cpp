// The grid interface's window: it fills itself with the hosted preview and
// tells its owner when the operator closes it.
#include "app/AdvancedMainScene.h"
#include "sceneui/GLWidget.h"
#include "sceneui/MainSceneWidget.h"
#include "tests/support/TestEnv.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

class GridWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): windows need one; scripts/test.sh starts Xvfb";
    }
};

TEST_F(GridWindow, IsAnEmptyTitledStayOnTopWindow)
{
    AdvancedMainScene w;
    EXPECT_EQ(w.size(), QSize(860, 484));
    EXPECT_TRUE(w.windowTitle().isEmpty());
    EXPECT_TRUE(w.isWindow());
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_StyledBackground));
    EXPECT_EQ(w.child(), nullptr);
    // The resize handler runs with a null child here and has to cope with it.
    w.resize(500, 300); // nothing hosted: nothing to place
}

TEST_F(GridWindow, TheHostedPreviewFillsTheWindowAndKeepsItsAspectAtTheTopLeft)
{
    AdvancedMainScene w;
    auto* preview = new MainSceneWidget(nullptr, &w);
    // Hosting starts from the window's current size; the resizes below then have to carry the
    // preview along.
    preview->setGeometry(0, 0, w.width(), w.height());
    w.setChild(preview);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    w.resize(1000, 800);
    EXPECT_EQ(preview->geometry(), QRect(0, 0, 1000, 800));
    // The width decides: 1000 * 9 / 16 is 562.5, cut to 562, which fits into the height of 800.
    EXPECT_EQ(preview->preview()->geometry(), QRect(0, 0, 1000, 562));
    w.resize(1000, 500);
    EXPECT_EQ(preview->geometry(), QRect(0, 0, 1000, 500));
    // Now the height decides: 562 would not fit into 500, so the width becomes 500 * 16 / 9, cut
    // from 888.9 to 888.
    EXPECT_EQ(preview->preview()->geometry(), QRect(0, 0, 888, 500));

    preview->resize(10, 10);
    // Called directly, without a resize of the window, it still puts the child back to the full
    // area.
    w.resizeChild();
    EXPECT_EQ(preview->geometry(), QRect(0, 0, 1000, 500));
}

TEST_F(GridWindow, ClosingItTellsTheOwnerButHidingDoesNot)
{
    AdvancedMainScene w;
    QSignalSpy closed(&w, &AdvancedMainScene::onClose);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.hide();
    EXPECT_EQ(closed.count(), 0);
    w.show();
    // Shown again first, so that the close acts on a visible window. The count of 1 below then
    // belongs to this close alone.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(w.isVisible());
}
