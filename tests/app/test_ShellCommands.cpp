// The main window's commands with the engine's stand-in compositor:
// configuration export and import, the last scene file, the settings dialog,
// and Live without a browser or a service page.
#include "app/CSettingsDlg.h"
#include "app/MainWindow.h"
#include "core/Manager.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "live/LiveStreamWSServer.h"
#include "sceneui/MainPanel.h"
#include "tests/app/ShellTestParts.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestShellSeam.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

class ShellCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): windows need one; scripts/test.sh starts Xvfb";
        // The settings file the window fixes, so that settings made before it count.
        SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
        QFile::remove(getSettingsDir() + "/mixer.ini");
        QFile::remove(getSettingsDir() + "/last_scene.txt");
    }
    void TearDown() override { EngineFactory::reset(); }

    QStringList layerCalls()
    {
        QStringList calls;
        for (const QString& e : log.all())
            if (e.startsWith("background") || e.startsWith("logo"))
                calls << e;
        return calls;
    }

    StartLog log;
    TestShellSeam seam;
    QTemporaryDir dir;
};

TEST_F(ShellCommands, ConfigurationExportAndImportRoundTrip)
{
    SettingsManager settings("Settings");
    settings.setValue("Background", "/pictures/studio.png");
    MainWindow window(nullptr, recordingParts(&log));
    ASSERT_TRUE(window.mainPanel());
    const QString file = dir.path() + "/config.txt";
    seam.fileAnswer = file;
    window.onSaveConfigTriggered();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    EXPECT_EQ(saved.value("background").toString(), "/pictures/studio.png");
    EXPECT_EQ(saved.value("logo").toString(), "");
    EXPECT_EQ(saved.value("logopos").toString(), "");
    EXPECT_EQ(saved.value("logopercent").toInt(), -1);
    EXPECT_TRUE(saved.value("panel").isObject());

    // Loading it applies background and (no) logo and writes no setting.
    settings.setValue("Background", "/pictures/other.png");
    window.onLoadConfigTriggered();
    EXPECT_EQ(layerCalls(), QStringList({"background /pictures/studio.png", "logo --- hidden -1"}));
    EXPECT_EQ(SettingsManager("Settings").getStringValue("Background"), "/pictures/other.png");
    EXPECT_EQ(window.mainPanel()->saveState(), saved.value("panel").toObject());

    // A logo without its position is hidden too; a file that is not JSON
    // gives an empty background and no logo; a cancelled dialog does nothing.
    QFile g(dir.path() + "/logo.txt");
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(R"({"logo": "/pictures/logo.png", "logopercent": 30})");
    g.close();
    QFile h(dir.path() + "/junk.txt");
    ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    h.write("not json");
    h.close();
    log.events.clear();
    seam.fileAnswer = g.fileName();
    window.onLoadConfigTriggered();
    seam.fileAnswer = h.fileName();
    window.onLoadConfigTriggered();
    seam.fileAnswer.clear();
    window.onLoadConfigTriggered();
    EXPECT_EQ(layerCalls(), QStringList({"background ", "logo --- hidden 30", "background ", "logo --- hidden 0"}));
}

TEST_F(ShellCommands, AutoSaveRestoreOffLeavesTheLastSceneFileAlone)
{
    const QString path = getSettingsDir() + "/last_scene.txt";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("sentinel");
    }
    SettingsManager("Settings").setValue("AutoSaveRestore", false);
    {
        MainWindow window(nullptr, recordingParts(&log));
        window.show();
        EXPECT_TRUE(window.mainPanel()->sceneBoxes().isEmpty());
        window.close();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("sentinel"));

    // On: the close writes the scenes there.
    SettingsManager("Settings").setValue("AutoSaveRestore", true);
    f.close();
    QFile::remove(path);
    {
        MainWindow window(nullptr, recordingParts(&log));
        window.show();
        window.close();
    }
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(ShellCommands, SettingsDialogWritesOnlyOnApplyAndTheEngineGetsTheStoredFlag)
{
    MainWindow window(nullptr, recordingParts(&log));
    {
        CSettingsDlg d;
        EXPECT_TRUE(d.findChild<QCheckBox*>("chkAutoSaveRestore")->isChecked());
        EXPECT_FALSE(d.findChild<QCheckBox*>("ignOptCheckBox")->isChecked());
        EXPECT_FALSE(d.findChild<QCheckBox*>("squareModeCheckBox")->isChecked());
    }
    // Closed after a change: nothing stored, the stored flag still applied.
    seam.onDialog = [](QDialog* d) {
        d->findChild<QCheckBox*>("ignOptCheckBox")->setChecked(true);
        d->findChild<QPushButton*>("pbClose")->click();
    };
    log.events.clear();
    window.onActionSettingsTriggered();
    EXPECT_FALSE(getIgnoreOptimizationFlag());
    EXPECT_EQ(log.all(), QStringList({"ignore optimization 0"}));

    seam.onDialog = [](QDialog* d) {
        d->findChild<QCheckBox*>("ignOptCheckBox")->setChecked(true);
        d->findChild<QCheckBox*>("squareModeCheckBox")->setChecked(true);
        d->findChild<QPushButton*>("pbApply")->click();
    };
    log.events.clear();
    window.onActionSettingsTriggered();
    EXPECT_TRUE(getIgnoreOptimizationFlag());
    EXPECT_TRUE(getSQMode());
    EXPECT_EQ(log.all(), QStringList({"ignore optimization 1"}));
    // The running canvas keeps its size until the next start.
    EXPECT_EQ(window.engine()->getWorksize(), QSize(1920, 1080));
}

TEST_F(ShellCommands, LiveWithoutABrowserOrAPageSaysSoAndStartsNothing)
{
    SettingsManager("STREAMING_MODE").setValue("DEFAULT_MODE", 5);
    MainWindow window(nullptr, recordingParts(&log));

    // No page address set: the service cannot be opened.
    window.onAirTriggered();
    ASSERT_EQ(seam.messages.size(), 1);
    EXPECT_EQ(seam.messages.last().title, "Select service");

    SettingsManager pages("ServicePages");
    pages.setValue("RTMPServerPage", "http://127.0.0.1:8765/direct_zv.html");
    pages.setValue("Browser", dir.path() + "/no-such-browser");
    window.onAirTriggered();
    ASSERT_EQ(seam.messages.size(), 2);
    EXPECT_EQ(seam.messages.last().title, "Not found Chrome browser");
    EXPECT_TRUE(seam.started.isEmpty());
    EXPECT_FALSE(window.streamServer()->isListening());
    EXPECT_FALSE(window.streamServer()->isStartPending());

    // With a browser: the bridge listens for that page's origin only and waits for its start.
    pages.setValue("Browser", "true");
    window.onAirTriggered();
    ASSERT_EQ(seam.started.size(), 1);
    EXPECT_TRUE(window.streamServer()->isListening());
    EXPECT_TRUE(window.streamServer()->isStartPending());
    EXPECT_EQ(window.streamServer()->allowedOrigins(), QStringList({"http://127.0.0.1:8765"}));
    // The page's stop before any start changes nothing.
    window.onStopStream();
    EXPECT_FALSE(window.isLive());
}
