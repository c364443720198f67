// The "Logo & Background" dialog driven as the operator does: what it shows
// of the stored settings, Apply and Close, the copies it makes in the
// settings folder, a copy that fails, and the choice on the programme.
#include "core/Manager.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "overlays/LogoSettings.h"
#include "sceneui/SceneUiShell.h"
#include "tests/app/ShellTestParts.h"
#include "tests/core/MainSceneTest.h"
#include "tests/overlays/EditorTestSettings.h"
#include "tests/support/TestEnv.h"

#include "ui_LogoSettings.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Gives "<missing>" for a file that cannot be opened, so a lost file does not look like an empty
// one. Two lost files compare equal, so one side of a comparison has to be known to exist.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Installs the dialog's file chooser and notices for one test.
struct ShellAnswers
{
    ShellAnswers()
    {
        SceneUiShell::Calls calls;
        calls.openFileName = [this](QWidget*, const QString& caption, const QString& dir, const QString& filter) {
            asked.append(caption + "|" + dir + "|" + filter);
            return answer;
        };
        calls.notify = [this](const QString&, const QString& text) { messages.append(text); };
        SceneUiShell::install(calls);
    }
    // An empty Calls takes out the lambdas, which hold this, before the strings they fill are
    // destroyed.
    ~ShellAnswers() { SceneUiShell::install(SceneUiShell::Calls()); }

    QString answer;
    QStringList asked, messages;
};

// The engine with a compositor that records the calls it gets.
class LogoSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp at once, but TearDown still runs, so it has to cope with an
        // engine that was never made.
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display: the dialog is a widget";
        ASSERT_TRUE(pictures.isValid());
        // Copies get a free name in the settings folder, so a picture left by an earlier test
        // would change the expected names: a leftover stage.jpg would make the new copy
        // stage-2.jpg.
        for (const QString& f : QDir(getSettingsDir()).entryList({"*.png", "*.jpg"}, QDir::Files))
            QFile::remove(getSettingsDir() + "/" + f);
        EngineFactory::reset();
        // The maker is put in place before the Manager is created and started, so that the engine
        // gets the compositor that writes to log.
        EngineFactory::makeMainScene = [this](QSize) -> IMainScene* { return new RecordingCompositor(&log); };
        engine.reset(new Manager);
        global_manager = engine.get();
        engine->start(1920, 1080);
    }
    void TearDown() override
    {
        // The global pointer is cleared first, so nothing reaches the Manager through it while it
        // is being destroyed. The factory reset then drops the lambda that holds this fixture.
        global_manager = nullptr;
        engine.reset();
        EngineFactory::reset();
    }

    // Only the exact suffix "jpg" is saved as JPEG, anything else as PNG. The suffix is what
    // follows the last dot, so "My Logo.final.png" becomes a PNG.
    QString picture(const QString& name, QColor colour = Qt::red)
    {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = pictures.filePath(name);
        EXPECT_TRUE(image.save(path, QFileInfo(name).suffix() == "jpg" ? "JPG" : "PNG"));
        return path;
    }
    // Reads through a new SettingsManager each time. A key that was never stored also comes back
    // as "", so a test that must tell it from a stored empty value asks getValue().isValid()
    // instead.
    QString stored(const QString& key) { return SettingsManager("Settings").getStringValue(key); }
    // Picks `file` with `button` (empty: the operator cancels).
    void pick(LogoSettings& dialog, QPushButton* button, const QString& file)
    {
        // The answer has to be set before the click, because the dialog asks for the file while
        // click() is still running.
        shell.answer = file;
        button->click();
    }

    EditorTestSettings settings;
    ShellAnswers shell;
    QTemporaryDir pictures;
    StartLog log;
    std::unique_ptr<Manager> engine;
};

} // namespace

// The rows go from nothing stored to values the lists do not have. "/p/Stage.final.png" shows as
// "Stage", the name up to its first dot. A percent of -3 falls back to 25 like a missing one,
// while 7 is positive but not in the list and shows the first item, 5.
TEST_F(LogoSettingsTest, ShowsTheStoredSettings)
{
    const struct {
        const char* background;
        const char* logo;
        const char* position; // null: not stored
        int percent;          // 0: not stored
        const char* shownBackground;
        const char* shownLogo;
        const char* shownPosition;
        const char* shownPercent;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0, "-- optimal size - 1920 x 1080 ---", "-- select file --->", "hidden", "25"},
        {"/p/Stage.final.png", "/p/My Logo.png", "top-right", 50, "Stage", "My Logo", "top-right", "50"},
        {"", "", "bottom-left", -3, "-- optimal size - 1920 x 1080 ---", "-- select file --->", "bottom-left", "25"},
        // Values outside the lists show the first item.
        {"", "", "centre", 7, "-- optimal size - 1920 x 1080 ---", "-- select file --->", "hidden", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownBackground + std::string(" ") + (c.position ? c.position : "-"));
        QFile::remove(settings.path);
        SettingsManager s("Settings");
        // A null leaves the key out, while "" stores an empty value; both have to show the same
        // prompt.
        if (c.background)
            s.setValue("Background", c.background);
        if (c.logo)
            s.setValue("Logo", c.logo);
        if (c.position)
            s.setValue("LogoPosition", c.position);
        if (c.percent)
            s.setValue("LogoPercent", c.percent);
        LogoSettings dialog(nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Logo & Background");
        EXPECT_EQ(dialog.form()->wsBkg->text(), c.shownBackground);
        EXPECT_EQ(dialog.form()->lblLogoFname->text(), c.shownLogo);
        EXPECT_EQ(dialog.form()->logoPosition->currentText(), c.shownPosition);
        EXPECT_EQ(dialog.form()->logoPercent->currentText(), c.shownPercent);
        EXPECT_EQ(dialog.form()->logoPosition->count(), 5);
        EXPECT_EQ(dialog.form()->logoPercent->count(), 20);
        EXPECT_EQ(dialog.form()->logoPercent->itemData(19).toInt(), 100);
    }
}

TEST_F(LogoSettingsTest, FirstApplyStoresTheShownValuesAndASecondChangesNothing)
{
    {
        LogoSettings dialog(nullptr);
        dialog.form()->pbApply->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(stored("LogoPosition"), "hidden");
    EXPECT_EQ(stored("LogoPercent"), "25");
    // There are two spaces after "logo" because the path between them is empty. The background did
    // not change, so it has no entry.
    EXPECT_EQ(log.all(), QStringList({"logo  hidden 25"}));

    const QByteArray ini = readAll(settings.path);
    {
        LogoSettings dialog(nullptr);
        dialog.form()->pbApply->click();
    }
    EXPECT_EQ(log.all().size(), 1);
    EXPECT_EQ(readAll(settings.path), ini);
}

// "My Logo.final.png" is reduced to "My Logo" plus ".png". That name is taken, so numbering starts
// at 2 and gives "My Logo-2.png"; "stage.jpg" is free and stays as it is.
TEST_F(LogoSettingsTest, ChosenPicturesAreCopiedUnderFreeNamesKeepingTheirSuffix)
{
    // A copy of an earlier choice of the same name is already there.
    const QString earlier = getSettingsDir() + "/My Logo.png";
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier");
    }
    const QString logo = picture("My Logo.final.png", Qt::blue);
    const QString background = picture("stage.jpg", Qt::green);
    LogoSettings dialog(nullptr);
    pick(dialog, dialog.form()->btnSelectLogo, logo);
    pick(dialog, dialog.form()->wsSelectBkg, background);
    EXPECT_EQ(shell.asked, QStringList({"Select Logo Image|" + getPicturesDir() + "|Image Files (*.png *.jpg)",
                                        "Select Background Image|" + getPicturesDir() + "|Image Files (*.png *.jpg)"}));
    EXPECT_EQ(dialog.form()->lblLogoFname->text(), "My Logo");
    EXPECT_EQ(dialog.form()->wsBkg->text(), "stage");
    dialog.form()->logoPosition->setCurrentText("top-left");
    dialog.form()->logoPercent->setCurrentText("50");
    dialog.form()->pbApply->click();

    const QString logoCopy = getSettingsDir() + "/My Logo-2.png";
    const QString backgroundCopy = getSettingsDir() + "/stage.jpg";
    EXPECT_EQ(stored("Logo"), logoCopy);
    EXPECT_EQ(stored("Background"), backgroundCopy);
    EXPECT_EQ(readAll(logoCopy), readAll(logo));
    EXPECT_EQ(readAll(backgroundCopy), readAll(background));
    EXPECT_EQ(readAll(earlier), QByteArray("earlier"));
    // The background is reported before the logo although the logo was picked first, so the order
    // comes from Apply and not from the clicks.
    EXPECT_EQ(log.all(), QStringList({"background " + backgroundCopy,
                                      "logo " + logoCopy + " top-left 50"}));
    EXPECT_TRUE(shell.messages.isEmpty());

    // The same picture once more: a third name, the second copy kept.
    LogoSettings again(nullptr);
    // "My Logo.png" and "My Logo-2.png" both exist now. Equal content does not matter: picking the
    // same file again makes another copy.
    pick(again, again.form()->btnSelectLogo, logo);
    again.form()->pbApply->click();
    EXPECT_EQ(stored("Logo"), getSettingsDir() + "/My Logo-3.png");
    EXPECT_EQ(readAll(logoCopy), readAll(logo));
}

// The background's file is good and the logo's is gone, so Apply meets one copy that can succeed
// and one that cannot. Neither may leave a trace: no new file, no changed key, no call to the
// compositor.
TEST_F(LogoSettingsTest, AFailedCopyLeavesEverySettingAsItWas)
{
    SettingsManager("Settings").setValue("Background", "/old/background.png");
    SettingsManager("Settings").setValue("Logo", "/old/logo.png");
    const QByteArray ini = readAll(settings.path);
    const QStringList before = QDir(getSettingsDir()).entryList(QDir::Files);

    const QString background = picture("fine.png");
    const QString logo = picture("vanishing.png");
    LogoSettings dialog(nullptr);
    pick(dialog, dialog.form()->wsSelectBkg, background);
    pick(dialog, dialog.form()->btnSelectLogo, logo);
    dialog.form()->logoPosition->setCurrentText("top-right");
    ASSERT_TRUE(QFile::remove(logo)); // gone before Apply
    dialog.form()->pbApply->click();

    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(readAll(settings.path), ini);
    EXPECT_EQ(QDir(getSettingsDir()).entryList(QDir::Files), before); // the background's copy removed again
    EXPECT_TRUE(log.all().isEmpty());
    ASSERT_EQ(shell.messages.size(), 1);
    EXPECT_TRUE(shell.messages[0].contains("vanishing.png")) << shell.messages[0].toStdString();
}

TEST_F(LogoSettingsTest, ClearAppliesTheBuiltInBackgroundAndCloseChangesNothing)
{
    SettingsManager("Settings").setValue("Background", "/old/background.png");
    {
        LogoSettings dialog(nullptr);
        pick(dialog, dialog.form()->wsSelectBkg, picture("other.png"));
        pick(dialog, dialog.form()->wsSelectBkg, QString()); // cancelled: the choice stays
        EXPECT_EQ(dialog.form()->wsBkg->text(), "other");
        dialog.form()->logoPercent->setCurrentText("75");
        dialog.form()->pbClose->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(stored("Background"), "/old/background.png");
    EXPECT_EQ(stored("LogoPercent"), "");
    // Picking only remembers the path; the copy into the settings folder waits for Apply.
    EXPECT_FALSE(QFileInfo::exists(getSettingsDir() + "/other.png"));
    EXPECT_TRUE(log.all().isEmpty());

    LogoSettings dialog(nullptr);
    dialog.form()->wsClearBkg->click();
    EXPECT_EQ(dialog.form()->wsBkg->text(), "-- optimal size - 1920 x 1080 ---");
    dialog.form()->pbApply->click();
    // The key has to exist with an empty value. The next check alone would also pass if the key
    // were absent.
    EXPECT_TRUE(SettingsManager("Settings").getValue("Background").isValid());
    EXPECT_EQ(stored("Background"), "");
    // The entry ends in a space because the path is empty. value(0) gives an empty string for an
    // empty log, so the check fails without an out-of-range access.
    EXPECT_EQ(log.all().value(0), "background ");
}

// The real compositor: the chosen pictures on the programme.
class LogoSettingsOnProgramme : public MainSceneTest
{
protected:
    void TearDown() override
    {
        SceneUiShell::install(SceneUiShell::Calls());
        MainSceneTest::TearDown();
    }
    EditorTestSettings settings;
};

TEST_F(LogoSettingsOnProgramme, TheChoiceReachesTheProgramme)
{
    ShellAnswers shell;
    const QString green = solidPicture("green.png", QSize(W, H), QColor(0, 200, 0));
    const QString blue = solidPicture("blue.png", QSize(40, 40), QColor(0, 0, 220));
    // Each call mixes a new frame and reads one pixel of its ndi picture, so it shows the state at
    // the time of the call.
    auto at = [this](int x, int y) { return QColor(picture(mix().ndi).pixel(x, y)); };
    EXPECT_TRUE(near(at(W / 2, H / 2), background, 2));

    LogoSettings dialog(nullptr);
    shell.answer = green;
    dialog.form()->wsSelectBkg->click();
    shell.answer = blue;
    dialog.form()->btnSelectLogo->click();
    dialog.form()->logoPosition->setCurrentText("top-left");
    dialog.form()->logoPercent->setCurrentText("50");
    dialog.form()->pbApply->click();
    ASSERT_TRUE(shell.messages.isEmpty()) << shell.messages.join("\n").toStdString();
    // The pictures are decoded away from the window.
    ASSERT_TRUE(scene->waitForLayerPictures(30000));

    // The logo covers the top-left quarter, the new background the rest.
    EXPECT_TRUE(near(at(12, 12), QColor(0, 0, 220), 3));
    EXPECT_TRUE(near(at(W - 12, H - 12), QColor(0, 200, 0), 3));
    // This point is 20 pixels right of the centre at half height, so a logo that grew past the
    // centre would show here.
    EXPECT_TRUE(near(at(W / 2 + 20, H / 2), QColor(0, 200, 0), 3));
}
