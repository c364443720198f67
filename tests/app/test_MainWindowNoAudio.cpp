// A machine without a default audio output: the "AUDIO ERROR" box, no
// engine, and a window that still opens, minimises, and closes. A program of
// its own, so that nothing else has made the tray notifier.
#include "app/MainWindow.h"
#include "app/PreviewWindow.h"
#include "app/TrayNotificationsHelper.h"
#include "core/IManager.h"
#include "sceneui/GLWidget.h"
#include "sceneui/MainSceneWidget.h"
#include "tests/app/ShellTestParts.h"
#include "tests/support/EventWait.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestShellSeam.h"

#include <QTest>
#include <gtest/gtest.h>

TEST(MainWindowNoAudio, ShowsTheAudioErrorAndRunsWithoutAnEngine)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display (DISPLAY unset): windows need one; scripts/test.sh starts Xvfb";
    StartLog log;
    TestShellSeam seam;
    {
        MainWindow window(nullptr, recordingParts(&log, false));
        ASSERT_EQ(seam.messages.size(), 1);
        EXPECT_EQ(seam.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(seam.messages[0].title, "AUDIO ERROR");
        EXPECT_EQ(seam.messages[0].text, "Not found audio output");
        EXPECT_EQ(window.engine(), nullptr);
        EXPECT_EQ(global_manager, nullptr);
        EXPECT_EQ(log.all(), QStringList({"devices"})); // no compositor either
        EXPECT_FALSE(TrayNotificationsHelper::exists());
        EXPECT_FALSE(window.windowTitle().isEmpty());

        // Everything the window makes copes with the missing engine.
        window.makePreviewWindow();
        PreviewWindow* preview = window.previewWindow();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->size(), QSize(324, 184));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EventWait::spin(100);
        window.setWindowState(Qt::WindowMinimized);
        EXPECT_TRUE(preview->isVisible());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
        EXPECT_EQ(preview->preview()->preview()->firstTexture(), 0);
        window.onDockClicked();
        EXPECT_FALSE(preview->isVisible());

        window.onInfoLog(); // no engine, no log to show
        EXPECT_TRUE(seam.dialogs.isEmpty());
        window.checkUpdates(); // no address set: nothing asked
        EXPECT_TRUE(seam.trays.isEmpty());

        EXPECT_TRUE(window.close());
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.previewWindow(), nullptr);
    }
    EXPECT_EQ(seam.messages.size(), 1);
    EXPECT_FALSE(TrayNotificationsHelper::exists());
}
