// The scene editing dialogs: the layout chooser with real template folders,
// the capture device chooser and the window and screen chooser.
#include "core/SettingsManager.h"
#include "core/TransitionsManager.h"
#include "core/UserFolders.h"
#include "sceneui/CaptureSelectDialog.h"
#include "sceneui/CaptureWindowSelectDialog.h"
#include "sceneui/SceneSelectDialog.h"
#include "sceneui/SceneUiShell.h"
#include "sources/SourceNames.h"
#include "tests/support/ComposingEngine.h"
#include "tests/support/TestEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Returns the schema path of each button in the order the layout holds its items, which the tests
// compare with the order the templates should come in. Each item in the grid has to be a widget,
// because itemAt(i)->widget() gives null for a spacer or a nested layout.
QStringList schemasOf(SceneSelectDialog& d)
{
    QStringList out;
    auto* grid = d.findChild<QGridLayout*>("gridLayout");
    for (int i = 0; i < grid->count(); ++i)
        out << grid->itemAt(i)->widget()->property("SCENE_FILE").toString();
    return out;
}

// Gives the cell as a point, so x is the column and y the row: the fifth button, index 4, is (0,
// 1). The spans are read only because getItemPosition fills all four values.
QPoint cellOf(SceneSelectDialog& d, int index)
{
    auto* grid = d.findChild<QGridLayout*>("gridLayout");
    int row = -1, column = -1, rs = 0, cs = 0;
    grid->getItemPosition(index, &row, &column, &rs, &cs);
    return QPoint(column, row);
}

// Writes root/name/scene.png and, if asked, scene_example.png beside it. The folder is made first
// because QImage::save does not create missing folders.
void makeFolderTemplate(const QString& root, const QString& name, bool withExample)
{
    QDir().mkpath(root + "/" + name);
    QImage picture(20, 12, QImage::Format_ARGB32);
    picture.fill(Qt::gray);
    picture.save(root + "/" + name + "/scene.png");
    if (withExample)
        picture.save(root + "/" + name + "/scene_example.png");
}

class SceneSelectDialogTest : public ::testing::Test
{
protected:
    // A skip here keeps the test body from running, but TearDown still runs, with engine still
    // null.
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset)";
        SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
        // The settings folder outlives a single test, so templates left by an earlier one would
        // turn up in the exact lists compared here.
        QDir(getSettingsDir() + "/SCENES").removeRecursively();
        QDir(getSettingsDir() + "/SCENES_SQ").removeRecursively();
        SettingsManager settings("Settings");
        settings.setValue("default_transition", "");
        settings.setValue("media_auto_start", false);
    }
    void TearDown() override
    {
        // Removes the calls a test installed. The help link test's openUrl captures a local list
        // by reference, and that list is gone once the test body has returned.
        SceneUiShell::install({});
        engine.reset();
    }
    // Each test calls this before it builds a dialog, since the shape of the work picks the
    // template folder: 192 x 108 lists SCENES, 108 x 108 lists SCENES_SQ. On a second call the new
    // engine would be built before the old one is destroyed.
    void start(QSize work) { engine.reset(new ComposingEngine(work)); }

    std::unique_ptr<ComposingEngine> engine;
};

} // namespace

TEST_F(SceneSelectDialogTest, TemplatesComeInOrderFourToARow)
{
    start(QSize(192, 108));
    const QString user = getSettingsDir() + "/SCENES";
    // Created out of order and in mixed case on purpose: a sort that minds case would put
    // Interview and Zoo before a. Only Interview gets an example picture, which must not add an
    // entry of its own.
    const QStringList names = {"b", "Interview", "a", "Zoo", "c", "d", "e", "f"};
    for (const QString& n : names)
        makeFolderTemplate(user, n, n == "Interview");
    // A square template must stay out of a wide list. If it were read along with the others it
    // would land between Interview and Zoo and break the comparison.
    makeFolderTemplate(getSettingsDir() + "/SCENES_SQ", "Square", false);

    SceneSelectDialog dialog;
    const QStringList schemas = schemasOf(dialog);
    const QString bundle = QDir(SceneSelectDialog::bundleFolder(false)).absolutePath();
    // The operator's folders by name without regard to case, then the bundle's
    // single files without their "_example" pictures.
    QStringList expected;
    for (const QString& n : {"a", "b", "c", "d", "e", "f", "Interview", "Zoo"})
        expected << QDir(user).absolutePath() + "/" + n + "/scene.png";
    // Eight operator templates plus at least one from the bundle: the ninth entry is read just
    // below, and its cell at index 8 further down.
    ASSERT_GE(schemas.size(), expected.size() + 1);
    EXPECT_EQ(schemas.mid(0, expected.size()), expected);
    EXPECT_EQ(schemas.value(expected.size()), bundle + "/A_scene.png");
    EXPECT_FALSE(schemas.contains(bundle + "/A_scene_example.png"));
    EXPECT_EQ(dialog.buttonCount(), schemas.size());
    // Nine buttons: two full rows and one in the third.
    const QPoint cells[] = {{0, 0}, {3, 0}, {0, 1}, {3, 1}, {0, 2}};
    // Button i belongs in column i % 4 and row i / 4, so index 7 is (3, 1) and index 8 starts the
    // third row at (0, 2).
    const int indexes[] = {0, 3, 4, 7, 8};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cellOf(dialog, indexes[i]), cells[i]) << "button " << indexes[i];

    // Filling again gives the same grid, not a second copy.
    dialog.fillSchemas();
    EXPECT_EQ(schemasOf(dialog), schemas);
}

// The wide template is there only to be left out. The operator's square folder still comes first,
// ahead of whatever else is listed.
TEST_F(SceneSelectDialogTest, SquareWorkListsOnlySquareTemplates)
{
    start(QSize(108, 108));
    makeFolderTemplate(getSettingsDir() + "/SCENES", "Wide", false);
    makeFolderTemplate(getSettingsDir() + "/SCENES_SQ", "Square", false);
    SceneSelectDialog dialog;
    const QStringList schemas = schemasOf(dialog);
    ASSERT_FALSE(schemas.isEmpty());
    EXPECT_EQ(schemas[0], QDir(getSettingsDir() + "/SCENES_SQ").absolutePath() + "/Square/scene.png");
    for (const QString& s : schemas) {
        // The closing slash matters: "/SCENES/" matches the wide folder but not "/SCENES_SQ/",
        // which a bare "/SCENES" would match too.
        EXPECT_FALSE(s.contains("/SCENES/")) << s.toStdString();
        EXPECT_TRUE(s.contains("/SCENES_SQ")) << s.toStdString();
    }
}

// Needs neither display nor engine, as iconFile is called as a static function on paths, so this
// is a plain TEST without the fixture.
TEST(SceneSelectDialogIcons, ThePictureIsTheExampleBesideTheSchemaWhenThere)
{
    QTemporaryDir dir;
    // Makes an empty file along with its parent folders. The files hold no picture data, so the
    // choice of icon has to rest on which names exist.
    const auto touch = [&](const QString& name) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
    };
    // The folders with ".png" in their names check that only the file's own ending is changed:
    // x.png.d/scene.png must become x.png.d/scene_example.png, with the folder part untouched.
    // Interview/scene.png is never created, and with no example beside it the schema path comes
    // back as it is.
    for (const char* f : {"2.png", "2_example.png", "3.png", "x.png.d/scene.png", "x.png.d/scene_example.png",
                          "y.png.d/scene.png"})
        touch(f);
    const struct
    {
        const char* schema;
        const char* icon;
    } cases[] = {
        {"2.png", "2_example.png"},
        {"3.png", "3.png"},
        {"x.png.d/scene.png", "x.png.d/scene_example.png"},
        {"y.png.d/scene.png", "y.png.d/scene.png"},
        {"Interview/scene.png", "Interview/scene.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SceneSelectDialog::iconFile(dir.filePath(c.schema)), dir.filePath(c.icon)) << c.schema;
}

TEST_F(SceneSelectDialogTest, TheDefaultsAreReadAndWrittenOnlyOnAChoice)
{
    start(QSize(192, 108));
    makeFolderTemplate(getSettingsDir() + "/SCENES", "One", false);
    const QStringList names = TransitionsManager::instance()->transitions().keys();
    // The cases below use names[2], so at least three transitions must be installed.
    ASSERT_GE(names.size(), 3);
    SettingsManager settings("Settings");

    // The stored default, and the item shown for it.
    const struct
    {
        QString stored;
        // A stored name has to match exactly; an empty, unknown or lower-cased one shows "None".
        // The last case therefore needs names[2] to contain a capital letter, or lowering it would
        // change nothing.
        QString shown;
    } cases[] = {{"", "None"}, {"Gone.jpg", "None"}, {names[2], names[2]}, {names[2].toLower(), "None"}};
    for (const auto& c : cases) {
        // Stored before the dialog is built, because the box is expected to show the default as
        // soon as the dialog exists.
        settings.setValue("default_transition", c.stored);
        SceneSelectDialog dialog;
        auto* combo = dialog.findChild<QComboBox*>("transitionComboBox");
        EXPECT_EQ(combo->currentText(), c.shown) << c.stored.toStdString();
        EXPECT_EQ(combo->itemText(0), "None");
        EXPECT_EQ(combo->count(), names.size() + 1);
    }

    // Closing without a choice writes nothing.
    settings.setValue("default_transition", "Gone.jpg");
    {
        SceneSelectDialog dialog;
        dialog.findChild<QCheckBox*>("chkMediaAutoStart")->setChecked(true);
        dialog.reject();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(dialog.selectedSchema().isEmpty());
    }
    EXPECT_EQ(settings.getStringValue("default_transition"), "Gone.jpg");
    EXPECT_FALSE(settings.getValue("media_auto_start").toBool());

    // A choice stores what the row shows: a transition that is gone becomes "None".
    SceneSelectDialog dialog;
    dialog.findChild<QCheckBox*>("chkMediaAutoStart")->setChecked(true);
    // The operator's templates come before the bundle's, so the first button is the "One" template
    // made above.
    auto* first = qobject_cast<QPushButton*>(dialog.findChild<QGridLayout*>("gridLayout")->itemAt(0)->widget());
    ASSERT_NE(first, nullptr);
    first->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedSchema(), QDir(getSettingsDir() + "/SCENES").absolutePath() + "/One/scene.png");
    EXPECT_EQ(settings.getStringValue("default_transition"), "None");
    EXPECT_TRUE(settings.getValue("media_auto_start").toBool());
}

TEST_F(SceneSelectDialogTest, TheHelpLinkOpensTheTemplatePageInTheBrowser)
{
    start(QSize(192, 108));
    QStringList opened;
    SceneUiShell::Calls calls;
    // Records the address instead of starting a browser, and returns true as a successful opening
    // would.
    calls.openUrl = [&](const QString& url) {
        opened << url;
        return true;
    };
    SceneUiShell::install(calls);
    SceneSelectDialog dialog;
    auto* help = dialog.findChild<QLabel*>("lblHelp");
    EXPECT_TRUE(help->text().contains("Create new template"));
    EXPECT_EQ(dialog.windowTitle(), "Select templates");
    // Emitting the label's signal stands in for a click on the link. Only the end of the address
    // is checked afterwards, so the host does not matter.
    emit help->linkActivated("https://example.invalid/en/advanced-usage/scene-customizer/");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith("/en/advanced-usage/scene-customizer/"));
    // The import button leaves the grid as it was while there is nothing to import.
    const QStringList before = schemasOf(dialog);
    dialog.findChild<QPushButton*>("pushButton")->click();
    EXPECT_EQ(schemasOf(dialog), before);
}

namespace {

// Replaces the static device listing with two fixed lists, so the number and the text of the
// buttons do not depend on the hardware of the machine.
class DeviceChooserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset)";
        saved = CaptureSelectDialog::listDevices;
        // The lists are read at the moment of the call, so a test can change cameras while a
        // dialog is open and see the change on the next refresh. Any type other than
        // CaptureVideoDevices gets the microphones.
        CaptureSelectDialog::listDevices = [this](CaptureDeviceType t) {
            asked << int(t);
            return t == CaptureVideoDevices ? cameras : microphones;
        };
    }
    void TearDown() override { CaptureSelectDialog::listDevices = saved; }

    // Tells device buttons from Cancel and Refresh by their DEVICE property. The tests match the
    // result by index with the device list, so it must keep the order in which the buttons were
    // made.
    static QList<QPushButton*> deviceButtons(QDialog& d)
    {
        QList<QPushButton*> out;
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->property("DEVICE").isValid())
                out << b;
        return out;
    }

    std::function<QStringList(CaptureDeviceType)> saved;
    QList<int> asked;
    QStringList cameras = {"Desk Camera#msp#usb-1", "Capture Card#msp#pci-2"};
    QStringList microphones = {"Headset#msp#alsa_input.usb-3"};
};

} // namespace

TEST_F(DeviceChooserTest, OneButtonPerDeviceOfTheAskedKind)
{
    // Type 7 stands for a value outside the two kinds: it must be treated like audio, with one
    // button for the single microphone.
    const struct
    {
        int type;
        QString title;
        int buttons;
    } cases[] = {{0, "Select video capture device", 2}, {1, "Select audio capture device", 1},
                 {7, "Select audio capture device", 1}};
    for (const auto& c : cases) {
        CaptureSelectDialog dialog(CaptureDeviceType(c.type));
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_TRUE(dialog.findChild<QPushButton*>("btnRefresh")->isHidden());
        const QList<QPushButton*> buttons = deviceButtons(dialog);
        ASSERT_EQ(buttons.size(), c.buttons) << c.type;
        const QStringList& list = c.type == 0 ? cameras : microphones;
        for (int i = 0; i < buttons.size(); ++i) {
            // The button shows the friendly name, while the property keeps the whole entry, and
            // the whole entry is what selectedDevice() returns.
            EXPECT_EQ(buttons[i]->text(), friendlyDeviceName(list[i]));
            EXPECT_EQ(buttons[i]->property("DEVICE").toString(), list[i]);
            EXPECT_EQ(buttons[i]->minimumHeight(), 70);
        }
    }
}

TEST_F(DeviceChooserTest, APressedButtonGivesTheWholeEntryAndAnythingElseNothing)
{
    {
        CaptureSelectDialog dialog(CaptureVideoDevices);
        deviceButtons(dialog)[1]->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.selectedDevice(), cameras[1]);
    }
    for (int way = 0; way < 2; ++way) {
        CaptureSelectDialog dialog(CaptureVideoDevices);
        if (way == 0)
            dialog.findChild<QPushButton*>("btnCancel")->click();
        else
            dialog.reject(); // the window's close button or Escape
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(dialog.selectedDevice().isEmpty());
    }

    // No devices: only Cancel is left to press; Refresh lists them afresh.
    const QStringList plugged = cameras;
    // Emptied before the dialog is built, so the dialog starts with no device buttons; the list is
    // put back before the refresh.
    cameras.clear();
    CaptureSelectDialog dialog(CaptureVideoDevices);
    EXPECT_TRUE(deviceButtons(dialog).isEmpty());
    cameras = plugged;
    // Called directly because the Refresh button is hidden in this dialog.
    dialog.on_btnRefresh_clicked();
    EXPECT_EQ(deviceButtons(dialog).size(), 2);
    // The first refresh started from no buttons and could not show a doubling. This one starts
    // from two, so old buttons left in place would make the count four.
    dialog.on_btnRefresh_clicked();
    QCoreApplication::processEvents();
    EXPECT_EQ(deviceButtons(dialog).size(), 2) << "refresh kept the old buttons";
}

namespace {

// Puts a fixed picture in place of real screenshots and sets known capture settings before each
// test. The list itself still holds the windows really open, so the tests select only the two
// fixed entries, "Screen" and "Capture Zone".
class WindowChooserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset)";
        saved = CaptureWindowSelectDialog::getScreenshot;
        // Notes which window was asked for and answers with a picture of fixed size, which is
        // where the "640 x 360" in the size label comes from.
        CaptureWindowSelectDialog::getScreenshot = [this](unsigned window) {
            shots << window;
            QImage shot(640, 360, QImage::Format_ARGB32);
            shot.fill(Qt::darkCyan);
            return shot;
        };
        SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
        SettingsManager settings("ScreenCapture");
        settings.setValue("CaptureCursor", true);
        settings.setValue("SystemCursor", true);
        // The dialog shows this setting inverted: false here means chkOnlyStandard starts ticked.
        settings.setValue("ShowAllWindow", false);
    }
    void TearDown() override { CaptureWindowSelectDialog::getScreenshot = saved; }

    // Makes the entry current, as a click in the list would. The text must occur exactly once, so
    // an open window titled "Screen" would fail here. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
    static void select(CaptureWindowSelectDialog& d, const QString& text)
    {
        auto* list = d.findChild<QListWidget*>("listWidget");
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        list->setCurrentItem(found[0]);
    }

    std::function<QImage(unsigned)> saved;
    QList<unsigned> shots;
};

} // namespace

TEST_F(WindowChooserTest, TheSystemPointerIsOfferedOnlyForTheScreenAndKeptWhileHidden)
{
    CaptureWindowSelectDialog dialog;
    auto* cursor = dialog.findChild<QCheckBox*>("chkCursor");
    auto* system = dialog.findChild<QCheckBox*>("chkSystem");
    EXPECT_EQ(dialog.windowTitle(), "Select window for capture");
    // isHidden() tells whether the box itself was hidden, which works although the dialog is never
    // shown; isVisible() would be false for every box here.
    EXPECT_TRUE(cursor->isHidden());
    EXPECT_TRUE(system->isHidden());
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("chkOnlyStandard")->isChecked());

    // The entry chosen, then its number, the screenshot asked for and whether the system pointer box shows.
    const struct
    {
        const char* entry;
        bool cursorChecked;
        int id;
        unsigned shot;
        // The capture zone has its own number, -1000, but its picture is that of the whole screen,
        // window 0. "Screen" comes again after it to show that the system pointer box returns, and
        // once more with the cursor box off to show that it then goes.
        bool systemShown;
    } cases[] = {
        {"Screen", true, 0, 0, true},
        {"Capture Zone", true, -1000, 0, false},
        {"Screen", true, 0, 0, true},
        {"Screen", false, 0, 0, false},
    };
    for (const auto& c : cases) {
        cursor->setChecked(c.cursorChecked);
        // Setting the item that is already current signals nothing, and the last two cases both
        // choose "Screen". Dropping the selection first makes each case a real change, and
        // clearing shots after that leaves only the request made by the new selection.
        dialog.findChild<QListWidget*>("listWidget")->setCurrentItem(nullptr);
        shots.clear();
        select(dialog, c.entry);
        EXPECT_EQ(dialog.selectedId(), c.id) << c.entry;
        EXPECT_EQ(shots, QList<unsigned>({c.shot})) << c.entry;
        EXPECT_EQ(dialog.findChild<QLabel*>("labelSize")->text(), "640 x 360");
        EXPECT_FALSE(cursor->isHidden());
        EXPECT_FALSE(dialog.findChild<QLabel*>("labelNotes")->isHidden());
        EXPECT_EQ(!system->isHidden(), c.systemShown) << c.entry << " cursor " << c.cursorChecked;
    }

    // Hidden, the system pointer box keeps its tick, and OK stores it.
    cursor->setChecked(true);
    select(dialog, "Capture Zone");
    EXPECT_TRUE(system->isHidden());
    EXPECT_TRUE(dialog.needSystemCursor());
    dialog.findChild<QCheckBox*>("chkOnlyStandard")->setChecked(true);
    // Stands in for a click on OK. The settings are read only after it, since they are written
    // when the choice is accepted.
    emit dialog.findChild<QDialogButtonBox*>("buttonBox")->accepted();
    SettingsManager settings("ScreenCapture");
    EXPECT_TRUE(settings.getBoolValue("SystemCursor"));
    EXPECT_TRUE(settings.getBoolValue("CaptureCursor"));
    EXPECT_FALSE(settings.getBoolValue("ShowAllWindow"));
}

TEST_F(WindowChooserTest, CancelStoresNothingAndTheWindowFilterRebuildsTheList)
{
    {
        CaptureWindowSelectDialog dialog;
        // Both boxes are moved away from the stored values, so a cancel that saved anything would
        // show as CaptureCursor false or ShowAllWindow true.
        dialog.findChild<QCheckBox*>("chkCursor")->setChecked(false);
        dialog.findChild<QCheckBox*>("chkOnlyStandard")->setChecked(false);
        dialog.reject();
    }
    SettingsManager settings("ScreenCapture");
    EXPECT_TRUE(settings.getBoolValue("CaptureCursor"));
    EXPECT_FALSE(settings.getBoolValue("ShowAllWindow"));

    CaptureWindowSelectDialog dialog;
    auto* list = dialog.findChild<QListWidget*>("listWidget");
    auto* preview = dialog.findChild<QLabel*>("label");
    select(dialog, "Screen");
    // A label without a picture may return a null pointer or a null pixmap, depending on how it
    // was cleared, so both count as empty here and below.
    EXPECT_FALSE(preview->pixmap() == nullptr || preview->pixmap()->isNull());
    // click() acts as the operator does and also emits clicked, which setChecked() would not.
    // Unticking the box rebuilds the list, so the selection and its preview have to go.
    dialog.findChild<QCheckBox*>("chkOnlyStandard")->click();
    EXPECT_EQ(list->currentItem(), nullptr);
    EXPECT_TRUE(preview->pixmap() == nullptr || preview->pixmap()->isNull()) << "the preview was not cleared";
    // Rebuilt from the windows there now (other programs' windows come and go).
    ASSERT_GE(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Capture Zone");
    EXPECT_EQ(list->item(1)->text(), "Screen");
    emit dialog.findChild<QDialogButtonBox*>("buttonBox")->accepted();
    // The box was unticked above, so accepting stores the opposite value, true.
    EXPECT_TRUE(settings.getBoolValue("ShowAllWindow"));
}
