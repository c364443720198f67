// The main window's start: the order of its steps as the fakes see it, the
// work size, the first show, minimising, clicks on the tray icon, the logs
// window and the quit. The real-engine case runs the installed engine parts.
#include "app/EngineSetup.h"
#include "app/LogsDlg.h"
#include "app/MainWindow.h"
#include "app/PreviewWindow.h"
#include "app/StartUp.h"
#include "app/TrayNotificationsHelper.h"
#include "core/Generator.h"
#include "core/IManager.h"
#include "core/Manager.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "sceneui/GLWidget.h"
#include "sceneui/MainSceneWidget.h"
#include "tests/app/ShellTestParts.h"
#include "tests/support/EventWait.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestShellSeam.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// Builds a MainWindow on recording fakes and checks what its start, first show, minimising, tray
// clicks, logs command and quit leave behind. The fakes write engine calls into log as text lines,
// and seam collects the message boxes and dialogs, so the tests read the order of steps from those
// two. SetUp empties the stores that a window reads, and TearDown resets EngineFactory, so one
// case does not colour the next. The last case puts the installed parts in place of the fakes and
// judges real pixels.
class MainWindowStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no window is built without a
        // display. TearDown still runs.
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): windows need one; scripts/test.sh starts Xvfb";
        // Both stores outlive a test: mixer.ini holds values such as Background and SQMode,
        // QSettings holds showPreview. Without this, the logo and background stored by the
        // first-show case would still be there for later windows.
        QFile::remove(getSettingsDir() + "/mixer.ini");
        QSettings().clear();
    }
    // Windows are locals of the test bodies, so they are already gone when the factory is reset.
    void TearDown() override { EngineFactory::reset(); }

    // A fixture member, so it outlives the window and the parts that were given its address.
    StartLog log;
    TestShellSeam seam;
};

// Runs first in this program: nothing has made the tray notifier yet.
TEST_F(MainWindowStart, StepsRunInOrderAndTheEngineStartsAtTheFullWorkSize)
{
    ShellParts parts = recordingParts(&log);
    const QString expectedConfig = getSettingsDir() + "/mixer.ini";
    QString configAtDevices;
    bool formBuiltAtDevices = false;
    // Both flags start at the value the test does not want (no form, tray present), so a callback
    // that never runs fails the checks below.
    bool trayAtDevices = true;
    // The recording version is copied first because the replacement ends by calling it. That call
    // is what still puts "devices" into the log.
    auto listDevices = parts.listVideoDevices;
    parts.listVideoDevices = [&, listDevices] {
        configAtDevices = SettingsManager::globalSettingsFilePath();
        trayAtDevices = TrayNotificationsHelper::exists();
        // The window is still inside its constructor here and cannot be reached through a
        // variable, so it is found by its child named centralWidget among the top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets())
            formBuiltAtDevices = formBuiltAtDevices || w->findChild<QWidget*>("centralWidget");
        return listDevices();
    };
    // Guards the need to run first: with a notifier already made, trayAtDevices would say nothing
    // about this window's order.
    ASSERT_FALSE(TrayNotificationsHelper::exists());
    {
        MainWindow window(nullptr, parts);
        // The settings file is fixed and the form built before the devices are
        // read on their own thread; the engine starts after that, then the tray.
        EXPECT_EQ(configAtDevices, expectedConfig);
        EXPECT_TRUE(formBuiltAtDevices);
        EXPECT_FALSE(trayAtDevices);
        // The whole log is compared, so construction alone must apply no layers and make no mix
        // context. Those entries belong to the first show.
        EXPECT_EQ(log.all(), QStringList({"devices", "compositor 1920x1080"}));
        ASSERT_NE(window.engine(), nullptr);
        EXPECT_EQ(global_manager, static_cast<IManager*>(window.engine()));
        EXPECT_EQ(window.engine()->getWorksize(), QSize(1920, 1080));
        EXPECT_TRUE(TrayNotificationsHelper::exists());
        EXPECT_TRUE(seam.messages.isEmpty());

        EXPECT_EQ(window.windowTitle(), getBundleTitle());
        EXPECT_TRUE(window.engine()->getLogs().contains(getBundleTitle() + " (" + getBundleVersion() + ")"));
        EXPECT_EQ(window.contextMenuPolicy(), Qt::NoContextMenu);
        ASSERT_NE(window.quitAction(), nullptr);
        EXPECT_EQ(window.quitAction()->shortcut(), QKeySequence("Ctrl+Alt+Q"));
        EXPECT_EQ(window.quitAction()->shortcutContext(), Qt::ApplicationShortcut);
        EXPECT_EQ(window.statusBar()->findChild<QLabel*>(), window.statusLabel());
        // The clocks wait for the first show.
        EXPECT_FALSE(window.engine()->clocksStarted());
    }
    // The end of the scope destroyed the window. The global pointer must be null by then, or later
    // users would reach a dead engine.
    EXPECT_EQ(global_manager, nullptr);
}

TEST_F(MainWindowStart, SquareModeGivesASquareEngineUntilTheNextStart)
{
    {
        // The file is named in full because it is the window's constructor that fixes the settings
        // path, and no window exists yet.
        SettingsManager s("Settings", getSettingsDir() + "/mixer.ini");
        s.setValue("SQMode", true);
    }
    MainWindow window(nullptr, recordingParts(&log));
    EXPECT_TRUE(log.all().contains("compositor 1080x1080"));
    ASSERT_NE(window.engine(), nullptr);
    EXPECT_EQ(window.engine()->getWorksize(), QSize(1080, 1080));
    EXPECT_TRUE(window.engine()->isSQWorksize());

    SettingsManager("Settings").setValue("SQMode", false);
    EXPECT_EQ(window.engine()->getWorksize(), QSize(1080, 1080));

    // The preview window follows the square work size.
    window.makePreviewWindow();
    // The picture is 180x180 with a 2-pixel frame on each side: 2 + 180 + 2 = 184.
    EXPECT_EQ(window.previewWindow()->size(), QSize(184, 184));
    EXPECT_EQ(window.previewWindow()->preview()->size(), QSize(180, 180));
}

TEST_F(MainWindowStart, FirstShowAppliesTheStoredLayersOnceAndStartsTheClocks)
{
    {
        SettingsManager s("Settings", getSettingsDir() + "/mixer.ini");
        s.setValue("Background", "/pictures/bg.png");
        s.setValue("Logo", "/pictures/logo.png");
        s.setValue("LogoPosition", "TOP_RIGHT");
        s.setValue("IGNORE_OPTIMIZATION", true);
    }
    MainWindow window(nullptr, recordingParts(&log));
    window.show();
    ASSERT_TRUE(EventWait::spinUntil([&] { return window.engine()->clocksStarted(); }, 10000));
    // LogoPercent is missing: -1.
    const QStringList afterFirst = log.all();
    // mid(2) drops the two entries that construction made, "devices" and "compositor 1920x1080".
    EXPECT_EQ(afterFirst.mid(2), QStringList({"background /pictures/bg.png", "logo /pictures/logo.png TOP_RIGHT -1",
                                              "ignore optimization 1", "mix context"}));

    window.hide();
    window.show();
    // Gives work wrongly queued by the second show time to reach the log before the comparison.
    EventWait::spin(50);
    EXPECT_EQ(log.all(), afterFirst);

    // Taken before the close and read after it, so closing has to stop the clock without deleting
    // it.
    Generator* video = window.engine()->clock(1);
    ASSERT_NE(video, nullptr);
    window.close();
    EXPECT_FALSE(video->isRunning());
    EXPECT_EQ(window.previewWindow(), nullptr);
}

TEST_F(MainWindowStart, MinimisingSwapsInThePreviewWindowUnlessThePreferenceSaysNo)
{
    MainWindow window(nullptr, recordingParts(&log));
    window.makePreviewWindow();
    PreviewWindow* preview = window.previewWindow();
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->isVisible());
    window.show();

    // The checks follow with no event loop in between, so the swap has to happen inside this call.
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(preview->isVisible());
    window.setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(preview->isVisible());

    // Changed while the window lives: the preference must be read at each minimise, not kept from
    // the start.
    QSettings().setValue("showPreview", false);
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(preview->isVisible());
    window.setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(preview->isVisible());

    // A double-click on the preview window brings the main window back.
    QSettings().setValue("showPreview", true);
    window.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(preview->isVisible());
    preview->raiseMain();
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(window.isMinimized());
}

TEST_F(MainWindowStart, ClickingTheTrayIconRestoresRaisesOrShowsTheWindow)
{
    using D = MainWindow::DockClick;
    // All four inputs, visible first and minimised second. Qt counts a minimised window as
    // visible, so Restore comes from (true, true). A hidden window gets Show whatever the second
    // flag says.
    EXPECT_EQ(MainWindow::dockClickAction(true, true), D::Restore);
    EXPECT_EQ(MainWindow::dockClickAction(true, false), D::Raise);
    EXPECT_EQ(MainWindow::dockClickAction(false, false), D::Show);
    EXPECT_EQ(MainWindow::dockClickAction(false, true), D::Show);

    MainWindow window(nullptr, recordingParts(&log));
    window.makePreviewWindow();
    PreviewWindow* preview = window.previewWindow();

    window.onDockClicked(); // hidden: shown
    EXPECT_TRUE(window.isVisible());

    window.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(preview->isVisible());
    window.onDockClicked(); // minimised: restored, preview away
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(preview->isVisible());

    window.onDockClicked(); // visible: stays visible and normal
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

TEST_F(MainWindowStart, LogsWindowShowsTheEngineLogThroughTheSeam)
{
    MainWindow window(nullptr, recordingParts(&log));
    window.engine()->logger_str("SECOND LINE");
    QString shown;
    // Must be set before onInfoLog, and copies the text out while the dialog is at hand.
    seam.onDialog = [&](QDialog* d) {
        if (auto* logs = qobject_cast<LogsDlg*>(d))
            shown = logs->text();
    };
    window.onInfoLog();
    EXPECT_EQ(seam.dialogs, QStringList({"LogsDlg"}));
    const QString title = getBundleTitle() + " (" + getBundleVersion() + ")";
    // Only the end is compared, so other lines may come before the title. Each entry is followed
    // by its own "---" line.
    EXPECT_TRUE(shown.endsWith(title + "\n---\nSECOND LINE\n---")) << shown.toStdString();
}

TEST_F(MainWindowStart, TheQuitCommandClosesTheWindowAndStopsTheEngine)
{
    MainWindow window(nullptr, recordingParts(&log));
    // Made here so that the null check at the end shows the quit dropped it.
    window.makePreviewWindow();
    window.show();
    ASSERT_TRUE(EventWait::spinUntil([&] { return window.engine()->clocksStarted(); }, 10000));
    Generator* video = window.engine()->clock(1);
    // As in the program: the command comes while the application's loop runs,
    // and ends it.
    bool triggered = false;
    QTimer::singleShot(0, &window, [&] {
        triggered = true;
        window.quitAction()->trigger();
    });
    // If the quit fails to end the loop, this timer does so after 20 seconds and the test fails
    // instead of hanging. A single-shot timer that is still active after exec() has not fired.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
    safety.start(20000);
    QCoreApplication::exec();
    EXPECT_TRUE(triggered);
    EXPECT_TRUE(safety.isActive()) << "the loop ended only on the safety timer";
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(video->isRunning());
    EXPECT_EQ(window.previewWindow(), nullptr);
}

// The installed engine parts with the real compositor: its frames reach the
// preview window's picture.
TEST_F(MainWindowStart, TheComposedProgrammeReachesThePreviewWindow)
{
    // The real parts go in before the window is built, because its constructor starts the engine.
    installEngineParts();
    ShellParts parts = ShellParts::system();
    parts.listVideoDevices = [] { return QStringList(); }; // no need to probe this machine's cameras
    MainWindow window(nullptr, parts);
    if (!window.engine())
        GTEST_SKIP() << "no default audio output on this machine (scripts/test.sh starts PulseAudio)";
    window.makePreviewWindow();
    window.show();
    PreviewWindow* preview = window.previewWindow();
    // Shown directly, so neither minimising nor the showPreview preference plays a part.
    preview->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
    GLWidget* picture = preview->preview()->preview();
    ASSERT_TRUE(EventWait::spinUntil([&] { return picture->shownFrame() != 0; }, 30000))
        << "no composed frame reached the preview";
    EXPECT_NE(picture->firstTexture(), 0);

    // The default background is a picture, not black.
    const QImage shot = picture->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    qint64 sum = 0;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            sum += qGray(shot.pixel(x, y));
    // Rounded up to match loops that start at 0 and step by 4: 180 rows give (180 + 3) / 4 = 45
    // and 320 columns give 80, so 3600 samples. The integer division below means the average gray
    // must reach 11 to pass.
    const qint64 samples = qint64((shot.height() + 3) / 4) * ((shot.width() + 3) / 4);
    EXPECT_GT(sum / samples, 10) << "the preview stayed black";
    window.close();
}
