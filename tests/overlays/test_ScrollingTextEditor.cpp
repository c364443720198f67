// The scrolling-text editor as the operator uses it: saved state, typing,
// the scale and the apply buttons, checked at its signal and in the settings.
#include "overlays/ScrollingTextEditor.h"
#include "tests/overlays/EditorTestSettings.h"
#include "tests/overlays/OverlayTestPictures.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

// Drives the scrolling-text editor through its child widgets, found by object name, and compares
// the result with pictures drawn directly by the same static renderer. Each test has its own
// settings object, and make() builds an editor that loads whatever is stored at that moment.
// Typing and scaling change only the editor's picture; the apply buttons emit
// scrollingTextChanged, whose arguments are checked in order. To test loading, store or save first
// and then call make() again.
class ScrollingTextEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): widgets need one; scripts/test.sh starts Xvfb";
        settings.reset(new EditorTestSettings);
    }
    void TearDown() override
    {
        // The editor goes first, while the settings it works on are still in place. The members
        // are declared in the order that gives the same result without this call.
        editor.reset();
        settings.reset();
    }

    ScrollingTextEditor* make()
    {
        // The new editor is constructed before reset() destroys the old one, so it sees only what
        // was stored by then. Widget pointers taken from the old editor are dangling afterwards,
        // which is why the helpers look them up on each call.
        editor.reset(new ScrollingTextEditor);
        return editor.get();
    }
    template <class T> T* child(const char* name) { return editor->findChild<T*>(name); }
    // The buffer from qPrintable lasts until the end of this expression, long enough for the
    // lookup in child(); the pointer must not be kept.
    QLineEdit* text(int r) { return child<QLineEdit>(qPrintable(QString("text%1").arg(r))); }
    QPushButton* applyButton(int r) { return child<QPushButton>(qPrintable(QString("apply%1").arg(r))); }
    QComboBox* theme() { return child<QComboBox>("theme"); }
    QSpinBox* spin(const char* name) { return child<QSpinBox>(name); }
    QDoubleSpinBox* scale() { return child<QDoubleSpinBox>("spnKof"); }

    // The strip the renderer makes of `line` with the selected theme.
    QImage expected(const QString& line, double kof)
    {
        // Uses the theme selected now, so choose the theme before calling this. The band is drawn
        // as well but not needed.
        QImage strip, band;
        ScrollingTextEditor::drawImage(strip, band, ScrollingTextEditor::loadTheme(theme()->currentText()), line,
                                       kof);
        return strip;
    }

    std::unique_ptr<EditorTestSettings> settings;
    std::unique_ptr<ScrollingTextEditor> editor;
};

} // namespace

TEST_F(ScrollingTextEditorTest, FirstRunShowsTheDefaults)
{
    make();
    EXPECT_EQ(text(1)->text(), "WE ARE ONLINE");
    EXPECT_TRUE(text(2)->text().isEmpty());
    // Index 8 is the ninth theme, so the bundle must hold at least nine.
    EXPECT_EQ(theme()->currentIndex(), 8);
    EXPECT_EQ(spin("repeatCount")->value(), 4);
    EXPECT_EQ(spin("speedValue")->value(), 34);
    EXPECT_DOUBLE_EQ(scale()->value(), 1.5);
    EXPECT_EQ(editor->textImage(), expected("WE ARE ONLINE", 1.5));
    EXPECT_FALSE(child<QLabel>("preview")->pixmap(Qt::ReturnByValue).isNull());
}

TEST_F(ScrollingTextEditorTest, ApplyHandsTheCompositorSpeedRepeatsAndMargins)
{
    make();
    theme()->setCurrentText("GreenNews");
    const ScrollingTextTheme t = ScrollingTextEditor::loadTheme("GreenNews");
    // A theme with a margin of 0 could not show whether the margin was passed on at all.
    ASSERT_GT(t.marginLeft, 0);
    // Created after the theme change, so that only the click is counted.
    QSignalSpy started(editor.get(), &ScrollingTextEditor::scrollingTextChanged);
    QTest::mouseClick(applyButton(1), Qt::LeftButton);
    ASSERT_EQ(started.size(), 1);
    const QList<QVariant> a = started.at(0);
    EXPECT_EQ(a.at(0).value<QImage>(), expected("WE ARE ONLINE", 1.5));
    EXPECT_EQ(a.at(1).value<QImage>().size(), QSize(500, 20));
    EXPECT_EQ(a.at(1).value<QImage>().pixelColor(0, 0), QColor(t.backgroundColor));
    EXPECT_EQ(a.at(2).toInt(), 4);
    EXPECT_EQ(a.at(3).toInt(), 170);
    EXPECT_EQ(a.at(4).toInt(), t.marginLeft);
    EXPECT_EQ(a.at(5).toInt(), t.marginRight);
    EXPECT_EQ(a.at(6).toInt(), t.marginBottom);

    // The pairs follow (51 - spin) x 10: 1 gives 500, 50 gives 10, and the default 34 gave 170
    // above. A higher spin value therefore means a smaller number for the compositor.
    struct Case { int spin, speed; };
    for (const Case& c : {Case{1, 500}, Case{50, 10}}) {
        spin("speedValue")->setValue(c.spin);
        QTest::mouseClick(applyButton(1), Qt::LeftButton);
        EXPECT_EQ(started.last().at(3).toInt(), c.speed) << c.spin;
    }

    // An empty row stops the ticker instead of running the last text again.
    QTest::mouseClick(applyButton(3), Qt::LeftButton);
    EXPECT_TRUE(started.last().at(0).value<QImage>().isNull());
    EXPECT_EQ(editor->currentRow(), 3);
}

TEST_F(ScrollingTextEditorTest, SettingsRoundTrip)
{
    make();
    // These values all differ from the first-run defaults 8, 4, 34 and 1.5, so an editor that
    // ignored the stored state could not pass.
    theme()->setCurrentIndex(3);
    spin("repeatCount")->setValue(12);
    spin("speedValue")->setValue(20);
    scale()->setValue(2.4);
    text(2)->setText("second");
    text(3)->setText("third");
    editor->saveData();

    const QJsonObject o = settings->stored("ScrollingText");
    EXPECT_EQ(o.value("selected_theme").toInt(), 3);
    EXPECT_EQ(o.value("repeat_count").toInt(), 12);
    EXPECT_EQ(o.value("speed_value").toInt(), 20);
    EXPECT_DOUBLE_EQ(o.value("kof_value").toDouble(), 2.4);
    // The outer parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(o.value("text").toArray(), (QJsonArray{"WE ARE ONLINE", "second", "third"}));

    make();
    EXPECT_EQ(theme()->currentIndex(), 3);
    EXPECT_EQ(spin("repeatCount")->value(), 12);
    EXPECT_EQ(spin("speedValue")->value(), 20);
    EXPECT_DOUBLE_EQ(scale()->value(), 2.4);
    EXPECT_EQ(text(2)->text(), "second");
    EXPECT_EQ(text(3)->text(), "third");
}

TEST_F(ScrollingTextEditorTest, StoredStatesThatDoNotFit)
{
    struct Case
    {
        const char* stored;
        int theme, repeats, speed;
        double kof;
        const char* text1;
    };
    // Once something is stored, missing keys fall back to 0, 1, 50 and 1.0, not to the first-run
    // defaults. A stored speed or scale of 0 also gives 50 and 1.0. The texts are taken only as
    // exactly three strings: two, four, or a number among them leaves the first row empty.
    const Case cases[] = {
        {R"({"selected_theme": 2, "repeat_count": 3, "text": ["a", "b", "c"]})", 2, 3, 50, 1.0, "a"},
        {R"({"speed_value": 0, "kof_value": 0, "text": ["a", "b"]})", 0, 1, 50, 1.0, ""},
        {R"({"speed_value": 7, "kof_value": 3.0, "text": ["a", "b", "c", "d"]})", 0, 1, 7, 3.0, ""},
        {R"({"text": [1, "b", "c"]})", 0, 1, 50, 1.0, ""},
        {"not json", 0, 1, 50, 1.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        settings->store("ScrollingText", c.stored);
        make();
        EXPECT_EQ(theme()->currentIndex(), c.theme);
        EXPECT_EQ(spin("repeatCount")->value(), c.repeats);
        EXPECT_EQ(spin("speedValue")->value(), c.speed);
        EXPECT_DOUBLE_EQ(scale()->value(), c.kof);
        EXPECT_EQ(text(1)->text(), c.text1);
    }
}

TEST_F(ScrollingTextEditorTest, TypingAndScaleRedrawTheCurrentRow)
{
    make();
    QSignalSpy started(editor.get(), &ScrollingTextEditor::scrollingTextChanged);
    QTest::keyClicks(text(2), "row two");
    EXPECT_EQ(editor->currentRow(), 2);
    EXPECT_EQ(editor->textImage(), expected("row two", 1.5));
    scale()->setValue(3.0);
    EXPECT_EQ(editor->textImage(), expected("row two", 3.0));
    // Editing must not reach the programme before an apply button is pressed.
    EXPECT_EQ(started.size(), 0);

    // Emptying the field keeps the text as it was before its last letter.
    text(2)->setCursorPosition(7);
    // "row two" has seven characters. Six presses leave "r", which is drawn; the seventh leaves an
    // empty line, for which drawImage() does not touch its pictures.
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(text(2), Qt::Key_Backspace);
    EXPECT_TRUE(text(2)->text().isEmpty());
    EXPECT_EQ(editor->textImage(), expected("r", 3.0));
}
