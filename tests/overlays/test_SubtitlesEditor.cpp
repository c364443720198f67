// The lower-third editor as the operator uses it: saved state, typing,
// offsets and the apply buttons, checked at its signals and in the settings.
#include "overlays/SubtitlesEditor.h"
#include "tests/overlays/EditorTestSettings.h"
#include "tests/overlays/OverlayTestPictures.h"

#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

// Each test starts without user themes on disk and with a fresh settings object. A test builds the
// editor through make(), so it can first store a state or write a theme for init() to find.
class SubtitlesEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip leaves both pointers empty. TearDown() still runs after it, and reset() on an
        // empty unique_ptr does nothing.
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): widgets need one; scripts/test.sh starts Xvfb";
        settings.reset(new EditorTestSettings);
        QDir(getSettingsDir() + "/LOWER_THIRDS").removeRecursively();
    }
    void TearDown() override
    {
        // The editor goes first, while the settings it was built on still exist.
        editor.reset();
        settings.reset();
        QDir(getSettingsDir() + "/LOWER_THIRDS").removeRecursively();
    }

    SubtitlesEditor* make()
    {
        // The new editor is built before reset() deletes the former one. Widget pointers taken
        // from the former editor dangle afterwards, which is why the helpers below look their
        // widget up again on each call.
        editor.reset(new SubtitlesEditor);
        editor->init();
        return editor.get();
    }
    // Looks up by object name and type and gives null when either does not match, so renaming a
    // widget in the editor makes the tests dereference null.
    template <class T> T* child(const char* name) { return editor->findChild<T*>(name); }
    // Rows count from 1, as in the object names. The buffer behind qPrintable() lives until the
    // end of the full expression, long enough for the lookup.
    QLineEdit* mainText(int r) { return child<QLineEdit>(qPrintable(QString("mainText%1").arg(r))); }
    QLineEdit* subText(int r) { return child<QLineEdit>(qPrintable(QString("secondaryText%1").arg(r))); }
    QPushButton* applyButton(int r) { return child<QPushButton>(qPrintable(QString("apply%1").arg(r))); }
    QComboBox* theme() { return child<QComboBox>("theme"); }
    QSpinBox* spin(const char* name) { return child<QSpinBox>(name); }
    bool previewShown() { return !child<QLabel>("preview")->pixmap(Qt::ReturnByValue).isNull(); }

    // What the renderer makes of `main` and `sub` with the selected theme.
    QImage expected(const QString& main, const QString& sub)
    {
        // Goes by the theme's name and the static functions, so the result does not depend on the
        // editor's current row or texts.
        const SubtitleTheme t = SubtitlesEditor::loadTheme(theme()->currentText());
        // A copy to paint on; the theme's own background stays bare.
        QImage img(t.background);
        SubtitlesEditor::drawImage(img, t, main, sub);
        return img;
    }

    std::unique_ptr<EditorTestSettings> settings;
    std::unique_ptr<SubtitlesEditor> editor;
};

} // namespace

TEST_F(SubtitlesEditorTest, FirstStartShowsTheDefaults)
{
    make();
    EXPECT_EQ(mainText(1)->text(), "WE ARE ONLINE");
    EXPECT_EQ(subText(1)->text(), "PLEASE COMMENT AND LIKE MY STREAM");
    for (int r : {2, 3}) {
        EXPECT_TRUE(mainText(r)->text().isEmpty());
        EXPECT_TRUE(subText(r)->text().isEmpty());
    }
    EXPECT_EQ(spin("duration")->value(), 5);
    EXPECT_EQ(spin("spinH")->value(), 0);
    EXPECT_EQ(spin("spinV")->value(), 0);
    EXPECT_EQ(theme()->currentIndex(), 0);
    EXPECT_EQ(theme()->currentText(), "Aurora");
    EXPECT_TRUE(previewShown());
    // Row 1 is rendered straight after init(), before anything was typed or applied.
    EXPECT_EQ(editor->renderedImage(), expected("WE ARE ONLINE", "PLEASE COMMENT AND LIKE MY STREAM"));
}

TEST_F(SubtitlesEditorTest, SettingsRoundTrip)
{
    make();
    theme()->setCurrentIndex(2);
    spin("duration")->setValue(12);
    // Rows 2 and 3 get different fields, so mixing up rows, or main with secondary text, would
    // show.
    mainText(2)->setText("Grace Hopper");
    subText(3)->setText("Compiler pioneer");
    spin("spinH")->setValue(30);
    spin("spinV")->setValue(-20);
    editor->saveData();

    const QJsonObject o = settings->stored("Subtitles");
    EXPECT_EQ(o.value("selected_theme").toInt(), 2);
    EXPECT_EQ(o.value("duration").toInt(), 12);
    EXPECT_EQ(o.value("xoffset").toInt(), 30);
    // Stored with the sign the spin box shows. The flip to the other sign happens in the signals
    // only.
    EXPECT_EQ(o.value("yoffset").toInt(), -20);
    const QJsonArray text = o.value("text").toArray();
    // One entry per row, counted from 0: row 2 is at(1) and row 3 is at(2).
    ASSERT_EQ(text.size(), 3);
    EXPECT_EQ(text.at(1).toObject().value("main").toString(), "Grace Hopper");
    EXPECT_EQ(text.at(2).toObject().value("secondary").toString(), "Compiler pioneer");

    // A second editor has to get its state from the settings, as the first one's widgets are gone.
    make();
    EXPECT_EQ(theme()->currentIndex(), 2);
    EXPECT_EQ(spin("duration")->value(), 12);
    EXPECT_EQ(mainText(1)->text(), "WE ARE ONLINE");
    EXPECT_EQ(mainText(2)->text(), "Grace Hopper");
    EXPECT_EQ(subText(3)->text(), "Compiler pioneer");
    EXPECT_EQ(spin("spinH")->value(), 30);
    EXPECT_EQ(spin("spinV")->value(), -20);
}

TEST_F(SubtitlesEditorTest, StoredStatesThatDoNotFit)
{
    // A text array of 2 entries: no texts, the other values apply.
    settings->store("Subtitles", R"({"selected_theme": 1, "duration": 7, "xoffset": 4,
                                     "text": [{"main": "a", "secondary": "b"}, {"main": "c"}]})");
    make();
    // The short array is refused as a whole: not even "a" and "b" reach row 1.
    for (int r = 1; r <= 3; ++r) {
        EXPECT_TRUE(mainText(r)->text().isEmpty());
        EXPECT_TRUE(subText(r)->text().isEmpty());
    }
    EXPECT_EQ(theme()->currentIndex(), 1);
    EXPECT_EQ(spin("duration")->value(), 7);
    EXPECT_EQ(spin("spinH")->value(), 4);

    // Not JSON: zeros, the duration shown as 1, the first theme.
    settings->store("Subtitles", "not json at all");
    make();
    EXPECT_EQ(theme()->currentIndex(), 0);
    EXPECT_EQ(spin("duration")->value(), 1);
    EXPECT_EQ(spin("spinV")->value(), 0);
    // A state that cannot be read differs from a first start: the default texts do not come back.
    EXPECT_TRUE(mainText(1)->text().isEmpty());

    // A theme index beyond the list: nothing selected, no preview, and
    // applying takes any lower third off.
    settings->store("Subtitles", R"({"selected_theme": 99, "duration": 5,
        "text": [{"main": "x", "secondary": "y"}, {}, {}]})");
    make();
    EXPECT_EQ(theme()->currentIndex(), -1);
    EXPECT_FALSE(previewShown());
    // Connected after init(), so only what the click causes is counted.
    QSignalSpy shown(editor.get(), &SubtitlesEditor::subtitlesImageChanged);
    QTest::mouseClick(applyButton(1), Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.at(0).at(0).value<QImage>().isNull());
}

TEST_F(SubtitlesEditorTest, OffsetsAreSentAsChangesAndAppliedWithThePicture)
{
    make();
    QSignalSpy moved(editor.get(), &SubtitlesEditor::subtitlesOffsetChanged);
    QSignalSpy shown(editor.get(), &SubtitlesEditor::subtitlesImageChanged);
    spin("spinH")->setValue(30);
    spin("spinV")->setValue(20);
    // Each spin box sends its signal at once, without an apply.
    ASSERT_EQ(moved.size(), 2);
    // Moves are differences: the second signal has 0 for x although spinH still stands at 30. The
    // vertical one is turned round, so raising spinV from 0 to 20 sends -20, which is up where y
    // grows downwards.
    EXPECT_EQ(moved.at(0), (QList<QVariant>{30, 0}));
    EXPECT_EQ(moved.at(1), (QList<QVariant>{0, -20}));

    spin("duration")->setValue(9);
    QTest::mouseClick(applyButton(1), Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1);
    // The arguments are picture, duration, x and y. Here the offsets are the full values, 30 and
    // -20, not differences.
    EXPECT_EQ(shown.at(0).at(1).toInt(), 9);
    EXPECT_EQ(shown.at(0).at(2).toInt(), 30);
    EXPECT_EQ(shown.at(0).at(3).toInt(), -20);
}

TEST_F(SubtitlesEditorTest, TypingPreviewsAndApplyShowsItsRow)
{
    make();
    QSignalSpy shown(editor.get(), &SubtitlesEditor::subtitlesImageChanged);
    // Real key events, so the line edit reports the text as edited by the user; that alone makes
    // row 2 the current one.
    QTest::keyClicks(mainText(2), "Row two");
    EXPECT_EQ(editor->currentRow(), 2);
    EXPECT_EQ(editor->renderedImage(), expected("Row two", ""));
    EXPECT_EQ(shown.size(), 0); // nothing on the programme yet

    // setText() emits textChanged() but not textEdited(), so the current row is checked only after
    // the click on the row's button.
    mainText(3)->setText("Row three");
    subText(3)->setText("third");
    QTest::mouseClick(applyButton(3), Qt::LeftButton);
    EXPECT_EQ(editor->currentRow(), 3);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).at(0).value<QImage>(), expected("Row three", "third"));
    EXPECT_EQ(shown.at(0).at(1).toInt(), 5);

    // An empty row takes the lower third off instead of showing the bare
    // background.
    mainText(2)->clear();
    QTest::mouseClick(applyButton(2), Qt::LeftButton);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown.at(1).at(0).value<QImage>().isNull());
    // The duration goes out as 0 with the null picture, although the spin box still says 5.
    EXPECT_EQ(shown.at(1).at(1).toInt(), 0);
}

TEST_F(SubtitlesEditorTest, ThemeChangeAndRefresh)
{
    QImage bg(1280, 180, QImage::Format_ARGB32);
    bg.fill(QColor(10, 200, 10));
    // Has to be on disk before make() for the theme to be in the list.
    OverlayTestPictures::writeUserTheme(getSettingsDir(), "LOWER_THIRDS", "zz-user",
                                        R"({"first": {"x": 10, "y": 10, "font-size": 30, "color": "white",
                                            "font-family": "DejaVu Sans"}})", bg);
    make();
    // The user theme is expected as the last entry; the green pixel below confirms that it was the
    // one selected.
    const int last = theme()->count() - 1;
    theme()->setCurrentIndex(last);
    // The point lies outside the 1280 x 180 file, so the background must have been enlarged. At
    // 1.5 times it would measure 1920 x 270, which holds the point. The text starts at (10, 10),
    // far from it.
    EXPECT_EQ(editor->renderedImage().pixelColor(1900, 260), QColor(10, 200, 10));

    // Read once and then taken from the cache, until the refresh.
    OverlayTestPictures::writeUserTheme(getSettingsDir(), "LOWER_THIRDS", "zz-user",
                                        R"({"first": {"font-size": 44}})");
    // Still the 30 of the first version, though the file already says 44.
    EXPECT_EQ(editor->getSelectedTheme("zz-user").fontSize[0], 30);
    QTest::mouseClick(child<QPushButton>("cmdRefresh"), Qt::LeftButton);
    // The refresh rebuilds the list and selects the remembered index again.
    EXPECT_EQ(theme()->currentIndex(), last);
    EXPECT_EQ(editor->getSelectedTheme("zz-user").fontSize[0], 44);

    // A shorter list: the remembered index is gone, nothing is selected.
    QDir(getSettingsDir() + "/LOWER_THIRDS").removeRecursively();
    QTest::mouseClick(child<QPushButton>("cmdRefresh"), Qt::LeftButton);
    EXPECT_EQ(theme()->currentIndex(), -1);
}
