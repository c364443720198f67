// The reactions overlay: theme folders, drawing the counters, the editor's
// switch, and what reaches the compositor.
#include "overlays/FBOverlayEditor.h"
#include "live/FBStat.h"
#include "core/UserFolders.h"
#include "tests/overlays/EditorTestSettings.h"
#include "tests/overlays/OverlayTestPictures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"

#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <gtest/gtest.h>

using namespace OverlayTestPictures;

namespace {

QByteArray item(int x, int y, const char* color = "#ffffff", int size = 30)
{
    return QString(R"({"x": %1, "y": %2, "color": "%3", "font-size": %4, "font-family": "DejaVu Sans"})")
        .arg(x).arg(y).arg(color).arg(size).toUtf8();
}

// Each test starts with no user themes and an empty settings file, and writes the themes it needs
// itself.
class FBOverlayEditorTest : public ::testing::Test
{
protected:
    // A skip here keeps the test body from running, but TearDown still runs, so it must cope with
    // a folder that was never made.
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display";
        // Themes left by an interrupted run would appear in getThemesList and upset the exact
        // lists and counts expected below.
        QDir(getSettingsDir() + "/FBOVERLAYS").removeRecursively();
    }
    void TearDown() override { QDir(getSettingsDir() + "/FBOVERLAYS").removeRecursively(); }

    // The fill is needed because a QImage created from a size has undefined pixels, which
    // paintedBox would take for painted ones.
    static QImage transparent(QSize size)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        return image;
    }

    EditorTestSettings settings;
};

} // namespace

TEST_F(FBOverlayEditorTest, ThemesAreListedAndReadFromBothPlaces)
{
    // LIKE has a fraction for x, a string for y and no font; SAD is a bare number. Both must still
    // come out as items. "likes" differs from LIKE in more than case and has to stay an entry of
    // its own.
    writeUserTheme(getSettingsDir(), "FBOVERLAYS", "zeta",
                   "{\"WOW\": " + item(1, 2) + ", \"LIKE\": {\"x\": 1.5, \"y\": \"7\", \"bold\": true}, "
                   "\"likes\": " + item(3, 4) + ", \"SAD\": 5}");
    writeUserTheme(getSettingsDir(), "FBOVERLAYS", "Bar", "{}");
    writeUserTheme(getSettingsDir(), "FBOVERLAYS", "Alpha", QByteArray());
    // The shipped themes come first and the user's follow in a sorted run, so "Bar" is listed
    // twice. Alpha is listed although it has no settings.json.
    EXPECT_EQ(FBOverlayEditor::getThemesList(), (QStringList{"Bar", "Column", "Alpha", "Bar", "zeta"}));

    const FBOverlayTheme zeta = FBOverlayEditor::readTheme("zeta");
    QStringList names;
    for (const FBItemTheme& i : zeta.items)
        names << i.name;
    // QJsonObject keeps its keys sorted, capitals before small letters. The indexes used below
    // depend on that: 0 is LIKE, 1 is SAD, 2 is WOW.
    EXPECT_EQ(names, (QStringList{"LIKE", "SAD", "WOW", "likes"}));
    // Not whole numbers count as the defaults; a value that is no object gives defaults.
    EXPECT_EQ(zeta.items[0].x, 0);
    EXPECT_EQ(zeta.items[0].y, 0);
    EXPECT_TRUE(zeta.items[0].bold);
    EXPECT_EQ(zeta.items[1].fontSize, 0);
    EXPECT_EQ(zeta.items[2].x, 1);
    EXPECT_EQ(zeta.items[2].fontFamily, "DejaVu Sans");
    // No background was written for zeta, so the path is filled in without regard to whether the
    // file exists.
    EXPECT_TRUE(zeta.background.endsWith("/FBOVERLAYS/zeta/background.png"));

    // The bundle wins over a user theme of the same name; a shipped theme
    // places every counter.
    const FBOverlayTheme bar = FBOverlayEditor::readTheme("Bar");
    EXPECT_TRUE(bar.background.contains("/Resources/FBoverlays/Bar/")) << bar.background.toStdString();
    EXPECT_EQ(bar.items.size(), 8);
    EXPECT_FALSE(QImage(bar.background).isNull());

    // Capturing starts only now, so the three lines counted come from the three reads below: a
    // theme without settings, an empty name, and a name that leads out of the theme folder.
    LogCapture log;
    EXPECT_TRUE(FBOverlayEditor::readTheme("Alpha").items.isEmpty());
    EXPECT_TRUE(FBOverlayEditor::readTheme("").items.isEmpty());
    EXPECT_TRUE(FBOverlayEditor::readTheme("../Subtitles").items.isEmpty());
    EXPECT_EQ(log.linesStartingWith("Can't open settings for theme").size(), 3) << log.lines().join("\n").toStdString();
}

TEST_F(FBOverlayEditorTest, NumbersAreCentredOnAFiveDigitFieldFromTheirPlace)
{
    const FBItemTheme a{"LIKE", 100, 50, false, false, 30, "DejaVu Sans", "#ff0000"};
    // The font as the theme draws it, measured on a 72 dpi picture.
    QImage measure = transparent({400, 200});
    // 2835 dots per metre are 72 dots per inch (2835 x 0.0254 = 72.0), where one point is one
    // pixel and the 30 point font is 30 pixels high.
    measure.setDotsPerMeterX(2835);
    measure.setDotsPerMeterY(2835);
    QPainter p(&measure);
    QFont font("DejaVu Sans");
    font.setPointSize(30);
    p.setFont(font);
    // Taken from the painter so that the metrics follow the picture's resolution and not the
    // screen's.
    const QFontMetrics fm = p.fontMetrics();
    p.end();

    for (int count : {7, 3500, 123456, -42}) {
        SCOPED_TRACE(count);
        QImage image = transparent({400, 200});
        FBOverlayEditor::drawByMapping(image, {a}, {{"LIKE", count}});
        const QString text = QString::number(count);
        // Half the room left in a field as wide as "99999". If that measured 95 pixels and the
        // number 17, the offset would be 39. A number wider than the field gives a negative
        // offset.
        const int offset = int((fm.boundingRect("99999").width() - fm.boundingRect(text).width()) * 0.5);
        // The text is moved up by half of what the line spacing exceeds the font size. With an
        // ascent of 28 and a spacing of 35 this is 78 - 2.5, cut to 75.
        const int baseline = int((50 + fm.ascent()) + (fm.lineSpacing() - 30) * -0.5);
        // boundingRect is relative to a baseline starting at 0,0, so shifting it by the start of
        // the text gives the place in the picture.
        const QRect expected = fm.boundingRect(text).translated(100 + offset, baseline);
        // Without a base picture the box takes pixels with alpha above 60, which leaves out faint
        // antialiased edges. Hence the tolerance of 2 pixels below.
        const QRect painted = paintedBox(image);
        ASSERT_FALSE(painted.isEmpty());
        EXPECT_NEAR(painted.left(), expected.left(), 2);
        EXPECT_NEAR(painted.right(), expected.right(), 2);
        // Digits stand on the baseline.
        EXPECT_NEAR(painted.bottom(), baseline - 1, 2);
        // Six digits are wider than the field, so the number has to start left of its x of 100.
        if (count == 123456)
            EXPECT_LT(painted.left(), 100);
    }

    // A count of 0, or one that is missing, paints nothing.
    QImage image = transparent({400, 200});
    FBOverlayEditor::drawByMapping(image, {a, FBItemTheme{"EYE", 10, 10, false, false, 20, "", "#00ff00"}},
                                   {{"LIKE", 0}});
    EXPECT_TRUE(paintedBox(image).isEmpty());
}

TEST_F(FBOverlayEditorTest, ShippedThemesDrawnWithGivenCounters)
{
    // None of the counts is 0, since a count of 0 paints nothing and would leave a gap in the
    // reference picture.
    const QMap<QString, int> counts{{"EYE", 1200}, {"LIKE", 5632}, {"LOVE", 180}, {"HAHA", 12300},
                                    {"WOW", 78},   {"SAD", 22},    {"ANGRY", 1},  {"COMMENTS", 240}};
    for (const QString& name : {QString("Bar"), QString("Column")}) {
        SCOPED_TRACE(name.toStdString());
        const FBOverlayTheme theme = FBOverlayEditor::readTheme(name);
        QImage image(theme.background);
        ASSERT_FALSE(image.isNull());
        // Kept before drawing because drawByMapping paints into the image it is given.
        const QImage bare = image.convertToFormat(QImage::Format_ARGB32);
        FBOverlayEditor::drawByMapping(image, theme.items, counts);
        // Independent of the reference: a reference written from a picture without numbers would
        // match, but fail here.
        EXPECT_FALSE(paintedBox(image, bare).isEmpty());
        EXPECT_TRUE(matchesReference(image, "reactions-" + name, image.size() / 2));
    }
}

TEST_F(FBOverlayEditorTest, SwitchFollowsTheCountersAndSendsThePictureUpsideDown)
{
    // A theme whose background is opaque dark grey with one marker row at
    // the top, and the viewers and likes placed.
    QImage background(200, 100, QImage::Format_ARGB32);
    // White digits differ from this grey by 235 in each channel, well above paintedBox's threshold
    // of 60.
    background.fill(QColor(20, 20, 20));
    for (int x = 0; x < 200; ++x)
        background.setPixelColor(x, 0, Qt::green);
    writeUserTheme(getSettingsDir(), "FBOVERLAYS", "test",
                   "{\"EYE\": " + item(10, 10, "#ffffff", 20) + ", \"LIKE\": " + item(10, 50, "#ffffff", 20) + "}",
                   background);
    // The same background with no counters, so whatever paintedBox finds in a picture of this
    // theme is a number that should not be there.
    writeUserTheme(getSettingsDir(), "FBOVERLAYS", "test2", "{}", background);

    // Declared before the editor, which is given its address, so that it is destroyed after the
    // editor.
    FBStat stat;
    FBOverlayEditor editor;
    editor.setFBStat(&stat);
    QWidget host;
    editor.setShortcut("Alt+F", &host);
    editor.init();
    auto* themes = editor.findChild<QComboBox*>("cbThemes");
    ASSERT_EQ(themes->currentText(), "Bar");
    EXPECT_FALSE(editor.findChild<QLabel*>("preview")->pixmap(Qt::ReturnByValue).isNull());
    themes->setCurrentText("test");

    QList<QImage> sent;
    // Connected after the theme was chosen, so the list starts with the picture that the first
    // click sends.
    QObject::connect(&editor, &FBOverlayEditor::fbOverlayChanged, [&](QImage img) { sent << img; });
    auto* show = editor.findChild<QPushButton*>("cmdShow");

    // On with no live session: the background alone, bottom row first, RGBA.
    QTest::mouseClick(show, Qt::LeftButton);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(editor.isShown());
    EXPECT_TRUE(show->isChecked());
    EXPECT_EQ(sent[0].format(), QImage::Format_RGBA8888);
    EXPECT_EQ(sent[0].size(), QSize(200, 100));
    // The marker row at y 0 must arrive as the last row, y 99 of 100.
    EXPECT_EQ(sent[0].pixelColor(5, 99), QColor(Qt::green));
    // The vertical flip undoes the editor's own, so the picture can be compared with the
    // background as it was drawn.
    EXPECT_TRUE(paintedBox(sent[0].mirrored(false, true), background).isEmpty());

    // The demonstration fill shows at once; only the counters the theme places.
    stat.doFakeStat();
    // No event loop runs between the two lines, so the picture has to be sent within the
    // doFakeStat call.
    ASSERT_EQ(sent.size(), 2);
    const QImage upright = sent[1].mirrored(false, true);
    const QRect numbers = paintedBox(upright, background);
    EXPECT_TRUE(QRect(0, 0, 200, 100).contains(numbers));
    // The box spans both counters. A top above 40 needs the viewers placed at y 10, and a bottom
    // below 50 needs the likes placed at y 50.
    EXPECT_LT(numbers.top(), 40);
    EXPECT_GT(numbers.bottom(), 50);

    // Another theme while on changes only the preview.
    themes->setCurrentText("test2");
    stat.stop(); // empties the counters: the background alone again
    // A picture sent by the change of theme would make this four.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(paintedBox(sent[2].mirrored(false, true), background).isEmpty());

    // The shortcut switches off, then on with the theme now selected.
    // (Xvfb has no window manager to make the host active, so the shortcut
    // object is fired directly.)
    auto* shortcut = host.findChild<QShortcut*>();
    // Fatal, as the pointer is used right after.
    ASSERT_NE(shortcut, nullptr);
    EXPECT_EQ(shortcut->key(), QKeySequence("Alt+F"));
    EXPECT_EQ(shortcut->context(), Qt::ApplicationShortcut);
    emit shortcut->activated();
    ASSERT_EQ(sent.size(), 4);
    // A null image is how the listener is told that the overlay is off.
    EXPECT_TRUE(sent[3].isNull());
    EXPECT_FALSE(show->isChecked());
    stat.doFakeStat();
    EXPECT_EQ(sent.size(), 4); // off: no pictures
    emit shortcut->activated();
    ASSERT_EQ(sent.size(), 5);
    EXPECT_TRUE(paintedBox(sent[4].mirrored(false, true), background).isEmpty()); // "test2" places nothing
}

TEST_F(FBOverlayEditorTest, TheCacheKeepsAThemeUntilTheProgramEnds)
{
    QImage background = transparent({200, 100});
    writeUserTheme(getSettingsDir(), "FBOVERLAYS", "cached", "{\"LIKE\": " + item(10, 10) + "}", background);
    FBOverlayEditor editor;
    editor.init();
    auto* themes = editor.findChild<QComboBox*>("cbThemes");
    themes->setCurrentText("cached");
    // Asking for the theme now brings it into the cache, before its file is changed.
    ASSERT_EQ(editor.getSelectedTheme().items.size(), 1);

    // The new settings place nothing, so the single item still found after the refresh can only
    // come from the first read.
    writeUserTheme(getSettingsDir(), "FBOVERLAYS", "cached", "{}", background);
    writeUserTheme(getSettingsDir(), "FBOVERLAYS", "later", "{\"LIKE\": " + item(1, 1) + ", \"WOW\": " + item(1, 1) + "}");
    // The refresh reads the list of folders again and keeps the selection, but does not drop
    // themes already read.
    QTest::mouseClick(editor.findChild<QPushButton*>("cmdRefresh"), Qt::LeftButton);
    EXPECT_EQ(themes->currentText(), "cached");
    // Bar, Column, cached and later.
    EXPECT_EQ(themes->count(), 4);
    EXPECT_EQ(editor.getSelectedTheme().items.size(), 1);
    themes->setCurrentText("later");
    // A theme first read after the refresh does come from disk, with both its items.
    EXPECT_EQ(editor.getSelectedTheme().items.size(), 2);
}
