// The main window's commands with the engine's stand-in compositor:
// configuration export and import, the last scene file, the settings dialog,
// and Live without a browser or a service page.
#include "app/CSettingsDlg.h"
#include "app/MainWindow.h"
#include "app/StartRecordDialog.h"
#include "overlays/SlidesSetup.h"
#include "sources/ImageSource.h"
#include "core/Manager.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "live/FBStat.h"
#include "live/PortTesterWidget.h"
#include "live/LiveStreamWSServer.h"
#include "sceneui/MainPanel.h"
#include "tests/app/ShellTestParts.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestShellSeam.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Runs the main window's commands on the recording parts and checks what each one logs, stores,
// writes to disk or asks of the shell. The seam answers file dialogs from fileAnswer or
// filesAnswer and collects messages, opened addresses and started programs, so no command waits
// for a user. A test sets the stored values and the answers first, then calls the command, then
// reads log and seam. Entries pile up in both, so tests clear them between steps where an exact
// list is compared.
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
        // AutoSaveRestore is on by default, so a window closed by an earlier case leaves this file
        // behind.
        QFile::remove(getSettingsDir() + "/last_scene.txt");
    }
    void TearDown() override { EngineFactory::reset(); }

    // Keeps the background and logo entries in their logged order and drops the rest, such as
    // "devices" or "mix context", so a test can compare the layers alone.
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
    // Deleted with its files when the fixture goes, so exported files do not pile up.
    QTemporaryDir dir;
};

TEST_F(ShellCommands, ConfigurationExportAndImportRoundTrip)
{
    SettingsManager settings("Settings");
    settings.setValue("Background", "/pictures/studio.png");
    MainWindow window(nullptr, recordingParts(&log));
    ASSERT_TRUE(window.mainPanel());
    const QString file = dir.path() + "/config.txt";
    // One answer serves both commands: the save writes to this path and the load further down
    // reads it back.
    seam.fileAnswer = file;
    window.onSaveConfigTriggered();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    EXPECT_EQ(saved.value("background").toString(), "/pictures/studio.png");
    EXPECT_EQ(saved.value("logo").toString(), "");
    EXPECT_EQ(saved.value("logopos").toString(), "");
    // An absent key would read as 0 here, so -1 shows that the unset percentage really was
    // written. The two empty texts above would look the same if their keys were absent.
    EXPECT_EQ(saved.value("logopercent").toInt(), -1);
    EXPECT_TRUE(saved.value("panel").isObject());

    // Loading it applies background and (no) logo and writes no setting.
    settings.setValue("Background", "/pictures/other.png");
    // The stored background now differs from the one in the file, so the next check can tell which
    // of the two was applied.
    window.onLoadConfigTriggered();
    // The window was never shown, so no first show has logged layers and both entries come from
    // the load. With no logo the path is passed as "---" and the position as "hidden".
    EXPECT_EQ(layerCalls(), QStringList({"background /pictures/studio.png", "logo --- hidden -1"}));
    EXPECT_EQ(SettingsManager("Settings").getStringValue("Background"), "/pictures/other.png");
    EXPECT_EQ(window.mainPanel()->saveState(), saved.value("panel").toObject());

    // A logo without its position is hidden too; a file that is not a
    // configuration, or cannot be read, is refused with a warning and changes
    // nothing; a cancelled dialog does nothing.
    QFile g(dir.path() + "/logo.txt");
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // Has neither a background nor a logopos key.
    g.write(R"({"logo": "/pictures/logo.png", "logopercent": 30})");
    g.close();
    QFile h(dir.path() + "/junk.txt");
    ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    h.write("not json");
    h.close();
    log.events.clear();
    seam.fileAnswer = g.fileName();
    window.onLoadConfigTriggered();
    // The missing background is applied as an empty path. The logo has a path but no position, so
    // it is hidden, while its 30 percent is still passed on.
    EXPECT_EQ(layerCalls(), QStringList({"background ", "logo --- hidden 30"}));
    log.events.clear();
    seam.messages.clear();
    // One file has content that does not parse and the other does not exist, and each must add one
    // warning.
    for (const QString& refused : {h.fileName(), dir.path() + "/missing.txt"}) {
        seam.fileAnswer = refused;
        window.onLoadConfigTriggered();
    }
    // An empty answer stands for a cancelled file dialog.
    seam.fileAnswer.clear();
    window.onLoadConfigTriggered();
    EXPECT_EQ(layerCalls(), QStringList());
    // Two warnings for three loads: the cancelled one is silent.
    ASSERT_EQ(seam.messages.size(), 2);
    for (const auto& m : seam.messages) {
        EXPECT_EQ(m.icon, QMessageBox::Warning);
        EXPECT_EQ(m.title, "Open File");
    }
}

TEST_F(ShellCommands, AutoSaveRestoreOffLeavesTheLastSceneFileAlone)
{
    const QString path = getSettingsDir() + "/last_scene.txt";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Text that a scene save would not write, so any save by the window shows in the
        // comparison below. The inner scope closes the file before the window starts.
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
    // With the old file gone, its presence after the next close proves that this close wrote it.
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
        // mixer.ini was removed in SetUp, so the boxes show the defaults: auto save on, the other
        // two off.
        EXPECT_TRUE(d.findChild<QCheckBox*>("chkAutoSaveRestore")->isChecked());
        EXPECT_FALSE(d.findChild<QCheckBox*>("ignOptCheckBox")->isChecked());
        EXPECT_FALSE(d.findChild<QCheckBox*>("squareModeCheckBox")->isChecked());
    }
    // Closed after a change: nothing stored, the stored flag still applied.
    seam.onDialog = [](QDialog* d) {
        d->findChild<QCheckBox*>("ignOptCheckBox")->setChecked(true);
        d->findChild<QPushButton*>("pbClose")->click();
    };
    // Drops the entries from the window's start, so the exact comparison sees only what this
    // dialog caused.
    log.events.clear();
    window.onActionSettingsTriggered();
    EXPECT_FALSE(getIgnoreOptimizationFlag());
    // The box was ticked, yet the engine gets 0: the flag is read back from the store after the
    // dialog ends, not from the widget.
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
    // The square mode was stored as well, but the only entry is the flag, so no second compositor
    // was started.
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
    // A path inside the fresh temporary directory, so the file surely does not exist.
    pages.setValue("Browser", dir.path() + "/no-such-browser");
    window.onAirTriggered();
    ASSERT_EQ(seam.messages.size(), 2);
    EXPECT_EQ(seam.messages.last().title, "Not found Chrome browser");
    // The refusal must leave nothing behind: no program started, no port listening and no start
    // pending.
    EXPECT_TRUE(seam.started.isEmpty());
    EXPECT_FALSE(window.streamServer()->isListening());
    EXPECT_FALSE(window.streamServer()->isStartPending());

    // With a browser: the bridge listens for that page's origin only and waits for its start.
    pages.setValue("Browser", "true");
    // "true" is a standard command, so the search for a browser succeeds, and the seam records the
    // start in its list.
    window.onAirTriggered();
    ASSERT_EQ(seam.started.size(), 1);
    EXPECT_TRUE(window.streamServer()->isListening());
    EXPECT_TRUE(window.streamServer()->isStartPending());
    // An origin is scheme, host and port only, so the /direct_zv.html part of the page address is
    // dropped.
    EXPECT_EQ(window.streamServer()->allowedOrigins(), QStringList({"http://127.0.0.1:8765"}));
    // The page's stop before any start changes nothing.
    window.onStopStream();
    EXPECT_FALSE(window.isLive());
}

TEST_F(ShellCommands, TheRecordSlidesAndPictureFileDialogsGoThroughTheShell)
{
    // The window installs the calls the layers below it use.
    MainWindow window(nullptr, recordingParts(&log));
    const QString picture = TestEnv::sourceDir() + "/resources/bundle/SCENES/A_scene.png";

    // Built after the window, because its folder button relies on the calls that the window
    // installs.
    StartRecordDialog record(&window);
    seam.fileAnswer = dir.path();
    QTest::mouseClick(record.findChild<QPushButton*>("cmdChangeFolder"), Qt::LeftButton);
    EXPECT_EQ(record.currentFolder(), dir.path());
    seam.fileAnswer.clear();
    QTest::mouseClick(record.findChild<QPushButton*>("cmdChangeFolder"), Qt::LeftButton);
    EXPECT_EQ(record.currentFolder(), dir.path()) << "a cancelled choice keeps the folder";

    // Names a file that does not exist, so the list starts empty and the count below comes from
    // the added pictures alone.
    SlidesSetup slides(dir.path() + "/none.png");
    auto* list = slides.findChild<QListWidget*>("listWidget");
    ASSERT_EQ(list->count(), 0);
    // The same picture twice must give two rows, since a slide may be repeated.
    seam.filesAnswer = QStringList{picture, picture};
    QTest::mouseClick(slides.findChild<QPushButton*>("cmdAdd"), Qt::LeftButton);
    EXPECT_EQ(list->count(), 2);

    ImageSource image;
    seam.fileAnswer = picture;
    image.selectImage();
    EXPECT_EQ(image.getFile(), picture);

    // The titles come in the order of the clicks. The cancelled folder choice counts too, hence
    // two "Open Directory" entries.
    EXPECT_EQ(seam.fileDialogs, QStringList({"Open Directory", "Open Directory", "Select Image", "Select Image"}));
}

TEST_F(ShellCommands, MenusListTheirEntriesInOrderAndEachEntryDoesItsWork)
{
    SettingsManager pages("ServicePages");
    pages.setValue("WebSite", "http://web.example");
    pages.setValue("HelpSite", "http://help.example");
    MainWindow window(nullptr, recordingParts(&log));

    auto texts = [](QMenu* menu) {
        QStringList list;
        for (QAction* a : menu->actions())
            list << a->text();
        return list;
    };
    QMap<QString, QMenu*> menus;
    QStringList bar;
    for (QAction* a : window.menuBar()->actions()) {
        bar << a->text();
        // Keyed by the visible title, so the checks below do not depend on a menu's place in the
        // bar.
        menus[a->text()] = a->menu();
    }
    EXPECT_EQ(bar, QStringList({"Tools", "Windows", "Help Center"}));
    // Direct Streaming stays in Tools: without service pages it is the way to go live.
    EXPECT_EQ(texts(menus["Tools"]),
              QStringList({"Settings", "Import Tool", "Scene Customizer", "Lower Third Customizer",
                           "FB Overlay Customizer", "Save config", "Load config", "Direct Streaming", "Advanced"}));
    // The submenu is reached through the last entry of Tools. menu() is null for a plain entry, so
    // it is asserted before use.
    QMenu* advanced = menus["Tools"]->actions().last()->menu();
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(texts(advanced), QStringList({"Stuff Folder", "NDI Output ON/OFF", "Remote Control", "Pro Settings"}));
    EXPECT_EQ(texts(menus["Windows"]), QStringList({"Bring All to Front", "Grid Style UI"}));
    EXPECT_EQ(menus["Windows"]->actions().at(1)->shortcut(), QKeySequence("Ctrl+G"));
    EXPECT_EQ(texts(menus["Help Center"]), QStringList({"Open Help Center", "Quick Intro", "Network test", "Logs"}));

    // The page entries, each opening its own address.
    const struct
    {
        QMenu* menu;
        const char* entry;
        const char* url;
    } pagesCases[] = {
        {menus["Tools"], "Scene Customizer", "http://web.example/sc_customizer_v3/index.html"},
        {menus["Tools"], "Lower Third Customizer", "http://web.example/lt_customizer_v3/index.html"},
        {menus["Tools"], "FB Overlay Customizer", "http://web.example/fboverlay_customizer_v3/index.html"},
        {menus["Help Center"], "Open Help Center", "http://help.example/"},
        {menus["Help Center"], "Quick Intro", "http://help.example/fb_quick_start.html"},
    };
    // Entries are found by text. If none matches, the cleared address list stays empty and the
    // comparison fails with the entry's name. The exact list also catches an entry that opens two
    // pages.
    for (const auto& c : pagesCases) {
        seam.urls.clear();
        for (QAction* a : c.menu->actions())
            if (a->text() == c.entry)
                a->trigger();
        EXPECT_EQ(seam.urls, QList<QUrl>({QUrl(c.url)})) << c.entry;
    }

    // Index 2 is "Network test", which relies on the order checked above.
    menus["Help Center"]->actions().at(2)->trigger();
    EXPECT_TRUE(window.networkTest()->isVisible());
    window.networkTest()->hide();

    // The statistics demonstration shortcut fills the statistics.
    // (Without a window manager no window is active, so the shortcut's own
    // signal stands for the key press.)
    EXPECT_FALSE(window.liveStat()->isRunning());
    QShortcut* fakeStat = nullptr;
    // The window gives no accessor for the shortcut, so it is searched by its keys among all the
    // window's children. The assertion after the loop covers a changed key.
    for (QShortcut* s : window.findChildren<QShortcut*>())
        if (s->key() == QKeySequence("Ctrl+Shift+F11"))
            fakeStat = s;
    ASSERT_NE(fakeStat, nullptr);
    EXPECT_EQ(fakeStat->context(), Qt::ApplicationShortcut);
    emit fakeStat->activated();
    EXPECT_TRUE(window.liveStat()->isRunning());
    // Stops what the shortcut started before the window is destroyed.
    window.liveStat()->stop();
}
