// The media-overlay slots and their panel, driven as an operator would, with
// the real engine and compositor underneath: what a file loads as, Play,
// the Alt+digit shortcuts, blend changes, delete, the end of a movie, files
// that do not open, the settings round trip of the six slots and the level
// timer.
#include "core/MOSource.h"
#include "overlays/MOContainer.h"
#include "overlays/MOWidget.h"
#include "sceneui/SceneUiShell.h"
#include "sources/AVSource.h"
#include "tests/core/MainSceneTest.h"
#include "tests/overlays/EditorTestSettings.h"
#include "tests/support/EventWait.h"
#include "tests/support/OverlayMedia.h"
#include "tests/support/TestGif.h"

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

namespace {

// The slots reach the operator and the level display through calls that SetUp installs: the
// chooser returns nextFile, notices land in messages, and the strip is a plain label whose
// refreshes are counted.
class MOWidgetTest : public MainSceneTest
{
protected:
    void SetUp() override
    {
        MainSceneTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be asked for here before the rest is set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(OverlayMedia::error(), QString());
        OverlayMedia::installMoviePlayer();
        // Made before any slot, since a slot loads its stored file while it is constructed.
        settings.reset(new EditorTestSettings);
        SceneUiShell::Calls calls;
        calls.openFileName = [this](QWidget*, const QString&, const QString&, const QString&) { return nextFile; };
        calls.notify = [this](const QString&, const QString& text) { messages.append(text); };
        SceneUiShell::install(calls);
        MOWidget::VolumeStrip strip;
        // Keeps the source it was handed, so a test can check which one it was, and returns a bare
        // label in place of a level display.
        strip.make = [this](IAudioSource* source) {
            stripSource = source;
            return new QLabel("strip");
        };
        strip.refreshLevel = [this](QWidget*) { ++refreshes; };
        MOWidget::setVolumeStrip(strip);
    }
    void TearDown() override
    {
        // The panel goes first, while the strip calls, the shell calls, the settings and the scene
        // are still there for its slots.
        panel.reset();
        MOWidget::setVolumeStrip(MOWidget::VolumeStrip());
        SceneUiShell::install(SceneUiShell::Calls());
        settings.reset();
        MainSceneTest::TearDown();
    }

    template <typename T>
    static T* control(QWidget* slot, const char* name)
    {
        // The child is found by type and object name, so renaming a control in the form breaks the
        // tests. The failure message carries the name that was not found.
        T* c = slot->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static QPushButton* play(QWidget* slot) { return control<QPushButton>(slot, "cmdPlay"); }

    void choose(MOWidget* slot, const QString& file)
    {
        // The click asks the chooser before it returns, so nextFile has to be set first.
        nextFile = file;
        control<QPushButton>(slot, "cmdFile")->click();
    }
    QString stored(const QString& slot, const QString& key)
    {
        // Each slot has its own settings group, for example MO_OVERLAY_3 for slot 3.
        return SettingsManager().getStringValue(key, "MO_OVERLAY_" + slot);
    }
    // Mixes a new frame on each call and reads its centre, so a picture has to cover the centre to
    // be seen.
    QColor programme() { return QColor(picture(mix().ndi).pixel(W / 2, H / 2)); }

    std::unique_ptr<EditorTestSettings> settings;
    std::unique_ptr<MOContainer> panel;
    QString nextFile;
    QStringList messages;
    IAudioSource* stripSource = nullptr;
    int refreshes = 0;
};

} // namespace

TEST_F(MOWidgetTest, AFileLoadsByItsSuffixWithTheControlsItsKindAllows)
{
    const QString png = solidPicture("still.png", QSize(16, 16), Qt::red);
    const QString gif = dir.filePath("anim.gif");
    ASSERT_EQ(TestGif::make(gif, {Qt::red, Qt::blue}, {100, 100}, QSize(16, 16)), QString());
    // A picture whose name ends in "png" without being a ".png" file.
    const QString noSuffix = dir.filePath("picturepng");
    // The content is a real PNG that would open, so only the name can make the slot ignore it. The
    // same goes for still.png.txt, where the last suffix decides.
    ASSERT_TRUE(QFile::copy(png, noSuffix));
    const QString doubled = dir.filePath("still.png.txt");
    ASSERT_TRUE(QFile::copy(png, doubled));

    struct Case
    {
        QString file;
        QString type; // empty: ignored
        bool loop;
        bool blend;
        bool strip;
    };
    // The blend box follows the picture and the strip follows the sound: the WAV has a strip but
    // no blend box, the silent movie the reverse. Loop is offered for type VIDEO and not for the
    // GIF, although that is animated.
    const QList<Case> cases = {
        {OverlayMedia::longMovie(), "VIDEO", true, true, true}, // ".MOV"
        {OverlayMedia::toneWav(), "VIDEO", true, false, true},
        {OverlayMedia::silentMovie(), "VIDEO", true, true, false},
        {gif, "IMAGE", false, true, false},
        {png, "IMAGE", false, true, false},
        {noSuffix, "", false, false, false},
        {doubled, "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        MOWidget slot("1");
        stripSource = nullptr;
        choose(&slot, c.file);
        EXPECT_EQ(stored("1", "type"), c.type);
        if (c.type.isEmpty()) {
            EXPECT_EQ(slot.overlay(), nullptr);
            // The slot is never shown, so isVisible() would be false for all its children;
            // isHidden() tells which ones the slot itself has hidden.
            EXPECT_FALSE(control<QPushButton>(&slot, "cmdFile")->isHidden());
            EXPECT_TRUE(play(&slot)->isHidden());
            continue;
        }
        ASSERT_NE(slot.overlay(), nullptr);
        EXPECT_EQ(stored("1", "fname"), c.file);
        EXPECT_EQ(scene->mediaOverlay("1"), slot.overlay());
        EXPECT_TRUE(control<QPushButton>(&slot, "cmdFile")->isHidden());
        EXPECT_FALSE(play(&slot)->isHidden());
        EXPECT_EQ(!control<QCheckBox>(&slot, "chkLoop")->isHidden(), c.loop);
        EXPECT_EQ(!control<QComboBox>(&slot, "cmbBlend")->isHidden(), c.blend);
        EXPECT_EQ(slot.volumeStrip() != nullptr, c.strip);
        if (c.strip) {
            EXPECT_TRUE(slot.overlay()->avSource->getAudioPreviewMode());
            EXPECT_EQ(stripSource, static_cast<IAudioSource*>(slot.overlay()->avSource));
        }
        // Delete empties the stored type as well; otherwise the next MOWidget("1") would load this
        // file while it is constructed.
        control<QPushButton>(&slot, "cmdDel")->click();
        EXPECT_EQ(stored("1", "type"), QString());
        EXPECT_EQ(scene->mediaOverlay("1"), nullptr);
    }
}

// "exactly_twenty_c.png" has 20 characters and stays whole. "twenty_one_chars_.png" has 21, so it
// loses its first and gets three dots, which do not count towards the 20.
TEST_F(MOWidgetTest, ShownNamesKeepTheirLastTwentyCharacters)
{
    const struct
    {
        QString name;
        QString shown;
    } cases[] = {
        {"short.png", "short.png"},
        {"exactly_twenty_c.png", "exactly_twenty_c.png"},
        {"twenty_one_chars_.png", "...wenty_one_chars_.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MOWidget::shownName(c.name), c.shown) << c.name.toStdString();

    MOWidget slot("2");
    choose(&slot, solidPicture("a_rather_long_picture_name.png", QSize(8, 8), Qt::red));
    EXPECT_EQ(control<QLabel>(&slot, "lblFname")->text(), "...ong_picture_name.png");
    EXPECT_EQ(slot.toolTip(), "a_rather_long_picture_name.png");
    EXPECT_EQ(control<QLabel>(&slot, "lblShortcut")->text(), "Alt+2");
}

TEST_F(MOWidgetTest, ShortcutsPlayAndDeleteDriveTheOverlayOnTheProgramme)
{
    panel.reset(new MOContainer);
    QWidget window;
    panel->setShortcuts(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Application shortcuts need an active window; Xvfb has no window manager to make one.
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(QApplication::activeWindow(), &window);
    // The list starts at 0, so at(2) is slot "3", the one Alt+3 plays.
    MOWidget* slot3 = panel->overlaySlots().at(2);
    choose(slot3, solidPicture("red.png", QSize(W, H), Qt::red));
    ASSERT_NE(slot3->overlay(), nullptr);
    EXPECT_TRUE(near(programme(), background, 2)); // loaded, stopped

    QTest::keyClick(&window, Qt::Key_3, Qt::AltModifier);
    EXPECT_TRUE(play(slot3)->isChecked());
    EXPECT_TRUE(slot3->overlay()->active);
    EXPECT_TRUE(near(programme(), Qt::red, 2));

    // A blend change while playing: at once, and stored.
    control<QComboBox>(slot3, "cmbBlend")->setCurrentIndex(2);
    EXPECT_EQ(slot3->overlay()->blendMode, 2);
    EXPECT_EQ(stored("3", "blend_index"), "2");
    // Red times the programme, plus the programme times zero: red's share.
    EXPECT_TRUE(near(programme(), QColor(background.red(), 0, 0), 3));

    // The same key again stops the slot, so the shortcut toggles Play.
    QTest::keyClick(&window, Qt::Key_3, Qt::AltModifier);
    EXPECT_FALSE(play(slot3)->isChecked());
    EXPECT_FALSE(slot3->overlay()->active);
    EXPECT_TRUE(near(programme(), background, 2));

    // An empty slot: nothing in the engine, and Play does not stay pressed.
    QTest::keyClick(&window, Qt::Key_5, Qt::AltModifier);
    EXPECT_FALSE(play(panel->overlaySlots().at(4))->isChecked());
    EXPECT_EQ(scene->mediaOverlayNames(), QStringList{"3"});

    // Delete while playing: stopped, gone from the engine, blend kept.
    QTest::keyClick(&window, Qt::Key_3, Qt::AltModifier);
    control<QPushButton>(slot3, "cmdDel")->click();
    EXPECT_FALSE(play(slot3)->isChecked());
    EXPECT_EQ(slot3->overlay(), nullptr);
    EXPECT_TRUE(scene->mediaOverlayNames().isEmpty());
    EXPECT_EQ(stored("3", "type"), QString());
    EXPECT_EQ(stored("3", "fname"), QString());
    EXPECT_EQ(stored("3", "blend_index"), "2");
    EXPECT_TRUE(near(programme(), background, 2));

    // Delete on a stopped slot does not start anything.
    choose(slot3, solidPicture("green.png", QSize(W, H), Qt::green));
    control<QPushButton>(slot3, "cmdDel")->click();
    // A Delete that toggled Play instead of releasing it would start the stopped slot here.
    EXPECT_FALSE(play(slot3)->isChecked());
    EXPECT_TRUE(near(programme(), background, 2));
}

TEST_F(MOWidgetTest, AMovieThatEndsReleasesPlayAndTheNextPressStartsItAgain)
{
    MOWidget slot("1");
    choose(&slot, OverlayMedia::shortMovie());
    ASSERT_NE(slot.overlay(), nullptr);
    play(&slot)->click();
    // mix() is part of the condition so that frames keep being mixed while the event loop runs,
    // until the end of the movie releases Play.
    ASSERT_TRUE(EventWait::spinUntil([&] {
        mix();
        return !play(&slot)->isChecked();
    }, TestEnv::scaledMs(5000)));
    // The overlay stays loaded but inactive, so the next press can start it without the file being
    // chosen again.
    EXPECT_FALSE(slot.overlay()->active);

    play(&slot)->click();
    EXPECT_TRUE(slot.overlay()->active);
    EXPECT_TRUE(EventWait::spinUntil([&] { return near(programme(), Qt::blue, 12); }, TestEnv::scaledMs(3000)));
}

TEST_F(MOWidgetTest, AFileThatWillNotOpenLeavesTheSlotEmptyWithAMessage)
{
    // The name passes the suffix check and only the content is wrong, so the opening itself fails
    // and gives a message, unlike the names that are ignored.
    QFile broken(dir.filePath("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();

    MOWidget slot("4");
    choose(&slot, broken.fileName());
    EXPECT_EQ(slot.overlay(), nullptr);
    EXPECT_FALSE(control<QPushButton>(&slot, "cmdFile")->isHidden());
    EXPECT_EQ(stored("4", "type"), QString());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains("broken.png"));
    EXPECT_TRUE(scene->mediaOverlayNames().isEmpty());

    // A stored file that is gone: empty at start, the setting kept for when it is back.
    SettingsManager().setValue("type", "IMAGE", "MO_OVERLAY_5");
    SettingsManager().setValue("fname", dir.filePath("gone.png"), "MO_OVERLAY_5");
    MOWidget restored("5");
    EXPECT_EQ(restored.overlay(), nullptr);
    // One message came from slot 4 and one from this slot, so a failed restore is reported too.
    EXPECT_EQ(messages.size(), 2);
    EXPECT_EQ(stored("5", "fname"), dir.filePath("gone.png"));
}

TEST_F(MOWidgetTest, TheSixSlotsComeBackLoadedAndStoppedWithTheirBlendModes)
{
    const QString gif = dir.filePath("anim.GIF");
    ASSERT_EQ(TestGif::make(gif, {Qt::red, Qt::blue}, {100, 100}, QSize(16, 16)), QString());
    const QStringList files = {solidPicture("one.png", QSize(8, 8), Qt::red), gif, OverlayMedia::toneWav(),
                               OverlayMedia::longMovie(), solidPicture("five.jpg", QSize(8, 8), Qt::green),
                               solidPicture("six.png", QSize(8, 8), Qt::blue)};
    const QList<int> blends = {4, 2, -1, 5, -1, -1}; // -1: never changed
    {
        // The first panel is destroyed at the end of this block, so the second one gets its slots
        // from the settings alone.
        MOContainer first;
        for (int i = 0; i < 6; ++i) {
            MOWidget* slot = first.overlaySlots().at(i);
            choose(slot, files[i]);
            ASSERT_NE(slot->overlay(), nullptr) << i;
            if (blends[i] >= 0)
                control<QComboBox>(slot, "cmbBlend")->setCurrentIndex(blends[i]);
        }
        // Slot 1 is left playing and slot 4 has its Loop ticked, so the checks below show that
        // neither state comes back.
        play(first.overlaySlots().at(0))->click();
        control<QCheckBox>(first.overlaySlots().at(3), "chkLoop")->click();
    }

    panel.reset(new MOContainer);
    auto* grid = panel->findChild<QGridLayout*>("gridLayout");
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(testing::Message() << "slot " << i + 1);
        MOWidget* slot = panel->overlaySlots().at(i);
        EXPECT_EQ(slot->slotName(), QString::number(i + 1));
        int row = -1, column = -1, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(slot), &row, &column, &rs, &cs);
        // There are three slots to a row: slot 5 has i = 4 and so sits in row 1, column 1.
        EXPECT_EQ(row, i / 3);
        EXPECT_EQ(column, i % 3);
        ASSERT_NE(slot->overlay(), nullptr);
        EXPECT_EQ(scene->mediaOverlay(slot->slotName()), slot->overlay());
        EXPECT_EQ(slot->overlay()->name, QFileInfo(files[i]).fileName());
        EXPECT_FALSE(slot->overlay()->active);
        EXPECT_FALSE(play(slot)->isChecked());
        EXPECT_FALSE(control<QCheckBox>(slot, "chkLoop")->isChecked());
        // A blend that was never changed counts as index 0, the first mode.
        const int blend = std::max(0, blends[i]);
        EXPECT_EQ(control<QComboBox>(slot, "cmbBlend")->currentIndex(), blend);
        EXPECT_EQ(slot->overlay()->blendMode, blend);
    }
    EXPECT_EQ(panel->overlaySlots().at(1)->overlay()->kind, MOSource::Gif);
    EXPECT_TRUE(near(programme(), background, 2)); // nothing on air
}

TEST_F(MOWidgetTest, LevelsAreRefreshedOnlyWhileThePanelIsShown)
{
    panel.reset(new MOContainer);
    // A file with sound is needed, because refreshLevel works on a slot's strip.
    choose(panel->overlaySlots().at(0), OverlayMedia::toneWav());
    ASSERT_NE(panel->overlaySlots().at(0)->volumeStrip(), nullptr);
    EXPECT_FALSE(panel->levelsRunning());

    panel->show();
    EXPECT_TRUE(panel->levelsRunning());
    const int before = refreshes;
    // Two refreshes within 450 ms need a period of about 225 ms at most. The count is compared
    // with the one taken after show(), so earlier refreshes do not help.
    EventWait::spin(450);
    EXPECT_GE(refreshes - before, 2);

    panel->hide();
    EXPECT_FALSE(panel->levelsRunning());
    const int hidden = refreshes;
    // This wait is longer than that period, so a timer still running would add to the count.
    EventWait::spin(300);
    EXPECT_EQ(refreshes, hidden);

    // Hiding only stops the timer; showing the panel again has to start it.
    panel->show();
    EXPECT_TRUE(panel->levelsRunning());
}
