// The logs window and tray messages: what the operator reads, and that a
// message never waits on anything.
#include "app/DesktopSeam.h"
#include "app/LogsDlg.h"
#include "app/TrayNotificationsHelper.h"
#include "core/EngineFactory.h"
#include "core/IManager.h"
#include "core/Manager.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestShellSeam.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

class LogsAndTray : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): windows need one; scripts/test.sh starts Xvfb";
        EngineFactory::reset();
        // The logs window finds the engine through this global pointer, so it has to point at the
        // fixture's own engine before a dialog is made.
        global_manager = &engine;
    }
    // Runs before the engine member is destroyed, so the pointer never dangles between tests.
    void TearDown() override { global_manager = nullptr; }

    // A new engine for each test, which lets the first one expect an empty log.
    Manager engine;
};

TEST_F(LogsAndTray, EachLogLineIsFollowedByASeparator)
{
    {
        LogsDlg empty;
        EXPECT_EQ(empty.text(), "");
        EXPECT_EQ(empty.windowTitle(), "Logs");
        EXPECT_EQ(empty.size(), QSize(608, 365));
    }
    engine.logger_str("FIRST");
    engine.logger_str("SECOND LINE");
    LogsDlg dlg;
    // The separator also follows the last line, but no line break comes after it.
    EXPECT_EQ(dlg.text(), "FIRST\n---\nSECOND LINE\n---");

    // It shows the log as it was when it opened.
    engine.logger_str("LATER");
    // The text is taken once, when the dialog is constructed; later lines need a new dialog.
    EXPECT_EQ(dlg.text(), "FIRST\n---\nSECOND LINE\n---");

    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QPushButton* close = dlg.findChild<QPushButton*>("pushButton");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(LogsAndTray, WithoutAnEngineTheLogsWindowIsEmpty)
{
    // The engine itself still exists; the window goes by the pointer alone.
    global_manager = nullptr;
    LogsDlg dlg;
    EXPECT_EQ(dlg.text(), "");
}

TEST_F(LogsAndTray, TrayMessagesGoThroughTheSeamOneAfterAnother)
{
    TestShellSeam seam;
    TrayNotificationsHelper* tray = TrayNotificationsHelper::instance();
    EXPECT_EQ(TrayNotificationsHelper::instance(), tray);
    EXPECT_FALSE(TrayNotificationsHelper::_inited);
    tray->showMessage("WARNING", "you have not active AUDIO devices");
    tray->showMessage("NDI Output State", "Activated");
    // Two calls in a row give two entries in call order, with nothing merged or dropped.
    ASSERT_EQ(seam.trays.size(), 2);
    EXPECT_TRUE(seam.trays[0].hadIcon);
    EXPECT_EQ(seam.trays[0].title, "WARNING");
    EXPECT_EQ(seam.trays[0].text, "you have not active AUDIO devices");
    EXPECT_EQ(seam.trays[1].title, "NDI Output State");
    EXPECT_EQ(seam.trays[1].text, "Activated");
    EXPECT_FALSE(tray->trayIcon()->icon().isNull());
}

TEST_F(LogsAndTray, WithoutATrayOnTheDesktopMessagesGoToTheSink)
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this display has a system tray; the sink is for displays without one";
    // The list belongs to the process and may already hold messages from earlier tests, so only
    // its growth is checked.
    const int before = DesktopSeam::unshownTrayMessages().size();
    TrayNotificationsHelper::instance()->showMessage("Connection Error", "ERROR: 1020 (refused)");
    const auto sink = DesktopSeam::unshownTrayMessages();
    // Growth by one can be seen only while the list is below its limit of 50, so this check has to
    // stay ahead of the long run.
    ASSERT_EQ(sink.size(), before + 1);
    EXPECT_EQ(sink.last().first, "Connection Error");
    EXPECT_EQ(sink.last().second, "ERROR: 1020 (refused)");

    // Bounded: a long run of messages keeps only the latest.
    for (int i = 0; i < 80; ++i)
        TrayNotificationsHelper::instance()->showMessage("N", QString::number(i));
    // The run numbers its messages 0 to 79. With room for 50, the ones left are 30 to 79, and all
    // earlier entries are gone.
    EXPECT_EQ(DesktopSeam::unshownTrayMessages().size(), 50);
    EXPECT_EQ(DesktopSeam::unshownTrayMessages().last().second, "79");
}

TEST_F(LogsAndTray, TheDesktopOpensOnlyWebAndFileAddresses)
{
    // The real seam is used here, not the recording one. Every address in the list has to be
    // refused, so no program is opened by the test.
    DesktopSeam desktop;
    for (const char* refused : {"javascript:alert(1)", "ftp://example.org/x", "mailto:a@b.c", "", "smb://host/share"})
        EXPECT_FALSE(desktop.openUrl(QUrl(refused))) << refused;
}
