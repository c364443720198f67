// The "Overlays" window: its tabs and editors, the tab it remembers, its
// first placement and showing, and how the main window wires it, the logo
// dialog and the import into its tool bar and menu.
#include "app/MainWindow.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "overlays/FBOverlayEditor.h"
#include "overlays/MOContainer.h"
#include "overlays/MOWidget.h"
#include "overlays/ScrollingTextEditor.h"
#include "overlays/SubtitlesAndScrollingTextEditor.h"
#include "overlays/SubtitlesEditor.h"
#include "tests/app/ShellTestParts.h"
#include "tests/overlays/EditorTestSettings.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestShellSeam.h"

#include "ui_SubtitlesAndScrollingTextEditor.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <algorithm>

namespace {

// Builds the overlays window, alone or inside a main window, and checks it through its widgets and
// the stored settings. The window reads its stored tab while it is constructed, so tests write the
// settings first and create the window afterwards; quit() then makes it save. Its lower third and
// reactions editors stay empty until showMe() is first called. The main window tests pass in
// recording parts and a seam that answers dialogs, so a click on a button can be followed to the
// engine's log or to a file on disk.
class OverlaysWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display: the window needs one";
    }
    // googletest calls this after a failed ASSERT too, which a reset at the end of a test body
    // would miss.
    void TearDown() override { EngineFactory::reset(); }

    // Emits the application's signal by name while the event loop and the test go on. With a
    // direct connection type the signal is emitted inside this call, so slots connected directly
    // have run when it returns.
    static void quit() { QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection); }

    EditorTestSettings settings;
};

// Searches the whole child tree and returns each match, so a test can demand exactly one. Two
// active shortcuts on the same keys are ambiguous to Qt, which then does not emit activated().
QList<QShortcut*> shortcutsFor(QWidget* window, const QString& keys)
{
    QList<QShortcut*> found;
    for (QShortcut* s : window->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(keys))
            found.append(s);
    return found;
}

} // namespace

TEST_F(OverlaysWindowTest, HostsTheFourEditorsOnTabsAndStartsHidden)
{
    SubtitlesAndScrollingTextEditor window(nullptr);
    EXPECT_EQ(window.windowTitle(), "Overlays");
    EXPECT_FALSE(window.isVisible());
    QTabWidget* tabs = window.form()->tabWidget;
    ASSERT_EQ(tabs->count(), 4);
    const char* labels[] = {"Lower Third", "Scrolling Text", "FB Reactions", "Media"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tabs->tabText(i), labels[i]);
    EXPECT_EQ(window.subtitlesEditor()->parentWidget(), window.form()->subtitlesTab);
    EXPECT_EQ(window.form()->scrollingTextTab->findChildren<ScrollingTextEditor*>().size(), 1);
    EXPECT_EQ(window.fbOverlayEditor()->parentWidget(), window.form()->fbTab);
    EXPECT_EQ(window.moContainer()->parentWidget(), window.form()->mediaoverlayTab);
    EXPECT_EQ(window.moContainer()->overlaySlots().size(), 6);
}

TEST_F(OverlaysWindowTest, RestoresTheStoredTab)
{
    // A number that fits no tab and a value that is no number end differently: 7 and -1 leave the
    // tab the form itself opens on, 3, while a string, a missing key or broken JSON gives 0.
    const struct {
        const char* stored; // null: nothing stored
        int selected;
    } cases[] = {
        {nullptr, 0},
        {R"({"selectedTab": 2})", 2},
        {R"({"selectedTab": 3})", 3},
        {R"({"selectedTab": 7})", 3},  // no such tab: the form's "Media"
        {R"({"selectedTab": -1})", 3},
        {R"({"selectedTab": "2"})", 0}, // not a number
        {R"({})", 0},
        {"not json", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "nothing");
        // Start each case without a settings file, or the tab stored by the case before would
        // still be there.
        QFile::remove(settings.path);
        if (c.stored)
            settings.store("SubtitlesAndScrollingText", c.stored);
        SubtitlesAndScrollingTextEditor window(nullptr);
        EXPECT_EQ(window.form()->tabWidget->currentIndex(), c.selected);
    }
}

TEST_F(OverlaysWindowTest, QuitStoresTheTabAndLeavesAnUnopenedLowerThirdAlone)
{
    // Written on one line on purpose: a save in the indented form checked below would change these
    // bytes even if the values stayed the same.
    const QByteArray lowerThird = R"({"selected_theme": 0, "duration": 9})";
    settings.store("Subtitles", lowerThird);
    {
        // The window must be alive when quit() runs, since it does the saving, and gone before the
        // next one is built from the stored tab.
        SubtitlesAndScrollingTextEditor window(nullptr);
        window.form()->tabWidget->setCurrentIndex(1);
        quit();
    }
    EXPECT_EQ(settings.stored("SubtitlesAndScrollingText").value("selectedTab").toInt(-1), 1);
    EXPECT_EQ(SettingsManager().getValue("Settings", "Subtitles").toByteArray(), lowerThird);
    const QByteArray text = SettingsManager().getValue("Settings", "SubtitlesAndScrollingText").toByteArray();
    EXPECT_TRUE(text.contains("\n    \"selectedTab\": 1")) << text.toStdString(); // indented JSON

    SubtitlesAndScrollingTextEditor window(nullptr);
    EXPECT_EQ(window.form()->tabWidget->currentIndex(), 1);
}

TEST_F(OverlaysWindowTest, FirstPlacementIsNearTheBottomLeftOfTheScreen)
{
    // x is 5 and the width 400 in each case, and y is the available height less the window's: 877
    // - 402 = 475. The origin of the available area does not enter, and a window taller than the
    // area gets a negative y: 300 - 402 = -102.
    const struct {
        QRect available;
        int height;
        QRect placed;
    } cases[] = {
        {{0, 23, 1440, 877}, 402, {5, 475, 400, 402}},
        {{0, 0, 1920, 1080}, 402, {5, 678, 400, 402}},
        {{100, 50, 1024, 300}, 402, {5, -102, 400, 402}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubtitlesAndScrollingTextEditor::firstPlacement(c.available, c.height), c.placed);
}

TEST_F(OverlaysWindowTest, FirstShowStartsTheWaitingEditorsAndLaterShowsKeepThePlace)
{
    SubtitlesAndScrollingTextEditor window(nullptr);
    auto* lowerThirdThemes = window.subtitlesEditor()->findChild<QComboBox*>("theme");
    auto* reactionThemes = window.fbOverlayEditor()->findChild<QComboBox*>("cbThemes");
    ASSERT_NE(lowerThirdThemes, nullptr);
    ASSERT_NE(reactionThemes, nullptr);
    // Construction alone must not fill the theme boxes; the counts after showMe() prove something
    // only because they start at 0.
    EXPECT_EQ(lowerThirdThemes->count(), 0);
    EXPECT_EQ(reactionThemes->count(), 0);

    window.showMe();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(lowerThirdThemes->count(), SubtitlesEditor::getThemesList().size());
    EXPECT_EQ(reactionThemes->count(), FBOverlayEditor::getThemesList().size());
    // 400 wide, unless the editors need more.
    EXPECT_EQ(window.width(), std::max(400, window.minimumSizeHint().width()));
    EXPECT_EQ(window.x(), 5);

    window.move(200, 150);
    // Read back instead of assuming (200, 150), because a window manager may adjust a requested
    // position.
    const QPoint moved = window.pos();
    window.showMinimized();
    window.showMe();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.pos(), moved);
    // The editors are started once.
    EXPECT_EQ(reactionThemes->count(), FBOverlayEditor::getThemesList().size());
}

TEST_F(OverlaysWindowTest, TheMainWindowWiresTheOverlaysLogoAndImport)
{
    // Declared before the main window so that they are destroyed after it; the recording parts
    // keep writing through the pointer to the log.
    StartLog log;
    TestShellSeam seam;
    MainWindow main(nullptr, recordingParts(&log));
    SubtitlesAndScrollingTextEditor* overlays = main.overlaysWindow();
    ASSERT_NE(overlays, nullptr);
    EXPECT_FALSE(overlays->isVisible());

    // Tool bar: "Logo and Background", then "Overlays".
    auto* logo = main.findChild<QToolButton*>("logoButton");
    auto* button = main.findChild<QToolButton*>("overlaysButton");
    ASSERT_NE(logo, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(logo->toolTip(), "Add logo & background");
    EXPECT_EQ(button->text(), "Overlays");
    EXPECT_EQ(button->toolTip(), "Lower third etc");
    auto* bar = main.findChild<QToolBar*>("mainToolBar");
    ASSERT_NE(bar, nullptr);
    // Widgets in a tool bar are ordered by their actions, so the logo button's place is found by
    // asking for the widget of each action.
    const QList<QAction*> actions = bar->actions();
    int logoAt = -1;
    for (int i = 0; i < actions.size(); ++i)
        if (bar->widgetForAction(actions[i]) == logo)
            logoAt = i;
    ASSERT_GE(logoAt, 0);
    // value() yields a null action when the logo is the last entry, where an index would run past
    // the end of the list.
    EXPECT_EQ(bar->widgetForAction(actions.value(logoAt + 1)), button);

    button->click();
    EXPECT_TRUE(overlays->isVisible());

    // Alt+F switches the reactions overlay; Alt+1 .. Alt+6 play the media slots.
    const QList<QShortcut*> altF = shortcutsFor(&main, "Alt+F");
    ASSERT_EQ(altF.size(), 1);
    EXPECT_FALSE(overlays->fbOverlayEditor()->isShown());
    // Emitting the signal directly tests the wiring without needing keyboard focus or an active
    // window.
    emit altF[0]->activated();
    EXPECT_TRUE(overlays->fbOverlayEditor()->isShown());
    for (int slot = 1; slot <= 6; ++slot)
        EXPECT_EQ(shortcutsFor(&main, QString("Alt+%1").arg(slot)).size(), 1) << slot;

    // The logo button runs the dialog; its Apply reaches the engine.
    seam.onDialog = [](QDialog* dialog) {
        if (auto* apply = dialog->findChild<QPushButton*>("pbApply"))
            apply->click();
    };
    logo->click();
    EXPECT_EQ(seam.dialogs, QStringList({"LogoSettings"}));
    EXPECT_TRUE(log.all().contains("logo  hidden 25")) << log.all().join("\n").toStdString();

    // Tools > Import Tool asks for a package and imports it.
    QTemporaryDir dir;
    // The file name decides where the import goes: "ST-Wired.json" ends up as the theme "Wired"
    // under SCROLL_TEXT.
    const QString package = dir.filePath("ST-Wired.json");
    {
        // The inner block closes the file, so its contents are on disk before the import reads
        // them.
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"background-color": "red"})");
    }
    seam.fileAnswer = package;
    auto* import = main.findChild<QAction*>("actionImportTool");
    ASSERT_NE(import, nullptr);
    import->trigger();
    EXPECT_TRUE(seam.fileDialogs.contains("Select file"));
    EXPECT_TRUE(QFileInfo::exists(getSettingsDir() + "/SCROLL_TEXT/Wired/settings.json"));
    // Remove the imported theme, or later tests that list the user's themes would find "Wired"
    // among them.
    QDir(getSettingsDir() + "/SCROLL_TEXT").removeRecursively();
    overlays->hide();
}

TEST_F(OverlaysWindowTest, WithoutAnEngineThereIsNoOverlaysWindow)
{
    StartLog log;
    TestShellSeam seam;
    MainWindow main(nullptr, recordingParts(&log, false));
    EXPECT_EQ(main.overlaysWindow(), nullptr);
    // With no window behind them, a button or shortcut left in place would have nothing to act on,
    // so these must be absent as well.
    EXPECT_EQ(main.findChild<QToolButton*>("overlaysButton"), nullptr);
    EXPECT_TRUE(shortcutsFor(&main, "Alt+F").isEmpty());
}
