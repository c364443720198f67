// Scrolling-text themes: where they are found, how settings.json is read,
// and the text strip and band picture drawn from them.
#include "core/UserFolders.h"
#include "overlays/ScrollingTextEditor.h"
#include "tests/overlays/OverlayTestPictures.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>

using namespace OverlayTestPictures;

namespace {

// Checks the static half of the scrolling-text editor, without building the widget. A theme name
// is looked up among the bundled and then the user's themes, its settings.json becomes a
// ScrollingTextTheme, and drawImage() turns that and a line of text into a transparent text strip
// and a plain colour band. Size and position tests build a theme in memory and measure the strip
// with Qt's own font metrics, while the last tests run the shipped themes through the whole path.
class ScrollingTextThemes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): fonts need a GUI application; scripts/test.sh starts Xvfb";
        userDir = getSettingsDir() + "/SCROLL_TEXT";
        QDir(userDir).removeRecursively();
    }
    void TearDown() override { QDir(userDir).removeRecursively(); }

    void user(const QString& name, const QByteArray& settings)
    {
        writeUserTheme(getSettingsDir(), "SCROLL_TEXT", name, settings);
    }
    static ScrollingTextTheme plain(int size)
    {
        ScrollingTextTheme t;
        // A named family, so that the tests can build the same font and measure it themselves.
        t.fontFamily = "DejaVu Sans";
        t.fontSize = size;
        t.fontColor = "#ffffff";
        t.backgroundColor = "#204060";
        return t;
    }

    QString userDir;
};

} // namespace

TEST_F(ScrollingTextThemes, ListsBundleThenUserThemesAndTheBundleWins)
{
    const QStringList bundle = ScrollingTextEditor::getThemesList();
    ASSERT_GE(bundle.size(), 9); // the editor selects the ninth by default
    EXPECT_TRUE(bundle.contains("YellowRed"));
    QStringList sorted = bundle;
    // Compares without regard to case, since a plain sort would put all capitals before the small
    // letters.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(bundle, sorted);

    user("YellowRed", R"({"font-size": 99})");
    user("mine", R"({"font-size": 11})");
    // User themes form their own sorted group after the bundle, so "mine" comes before
    // "YellowRed", and a name present in both places is listed twice.
    EXPECT_EQ(ScrollingTextEditor::getThemesList(), (bundle + QStringList{"mine", "YellowRed"}));
    // 22 comes from the bundled theme; the user's 99 under the same name is not used.
    EXPECT_EQ(ScrollingTextEditor::loadTheme("YellowRed").fontSize, 22);
    EXPECT_EQ(ScrollingTextEditor::loadTheme("mine").fontSize, 11);
}

TEST_F(ScrollingTextThemes, ReadsWholeNumbersOnly)
{
    ScrollingTextTheme t;
    ScrollingTextEditor::loadProperties(t, QJsonDocument::fromJson(R"({
        "font-family": "DejaVu Serif", "font-size": 20, "bold": true, "italic": true,
        "font-color": "#ff0000", "background-color": "navy",
        "padding-top": 4, "padding-right": 30, "padding-bottom": 6.5, "padding-left": "10",
        "margin-left": 1, "margin-right": 2, "margin-bottom": 3, "other": 5})").object());
    EXPECT_EQ(t.fontFamily, "DejaVu Serif");
    EXPECT_EQ(t.fontSize, 20);
    EXPECT_TRUE(t.bold);
    EXPECT_TRUE(t.italic);
    EXPECT_EQ(t.fontColor, "#ff0000");
    EXPECT_EQ(t.backgroundColor, "navy");
    EXPECT_EQ(t.paddingTop, 4);
    EXPECT_EQ(t.paddingRight, 30);
    EXPECT_EQ(t.paddingBottom, 0); // not whole
    EXPECT_EQ(t.paddingLeft, 0);   // a string
    EXPECT_EQ(t.marginLeft, 1);
    EXPECT_EQ(t.marginRight, 2);
    EXPECT_EQ(t.marginBottom, 3);

    // Every field is set, also from an empty object.
    ScrollingTextEditor::loadProperties(t, QJsonObject());
    // The object still held 20, true and the other values of the first load, so a field that was
    // skipped would show its old content here.
    EXPECT_EQ(t.fontSize, 0);
    EXPECT_FALSE(t.bold);
    EXPECT_TRUE(t.fontFamily.isEmpty());
    EXPECT_TRUE(t.backgroundColor.isEmpty());
    EXPECT_EQ(t.marginBottom, 0);
}

TEST_F(ScrollingTextThemes, UnreadableAndRefusedThemes)
{
    // The name is found but its settings cannot be opened, which is reported differently from an
    // unknown name.
    user("NoSettings", QByteArray());
    {
        // Each capture has its own scope, so the counts below are not mixed with messages from
        // other steps.
        LogCapture log;
        const ScrollingTextTheme t = ScrollingTextEditor::loadTheme("NoSettings");
        EXPECT_EQ(log.linesStartingWith("Can't open settings for theme \"NoSettings\"").size(), 1);
        EXPECT_EQ(t.fontSize, 0);
        // Still drawable, in the default font.
        QImage text, band;
        ScrollingTextEditor::drawImage(text, band, t, "default font", 1.0);
        EXPECT_FALSE(text.isNull());
        EXPECT_EQ(band.size(), QSize(500, 20));
    }
    // The third name would lead back to the NoSettings folder created above. Its refusal therefore
    // comes from the path in the name, not from a missing folder.
    for (const QString& name : {QString(), QString(".."), QString("../SCROLL_TEXT/NoSettings"), QString("x\\y")}) {
        LogCapture log;
        ScrollingTextEditor::loadTheme(name);
        EXPECT_EQ(log.linesStartingWith("Refused scrolling-text theme name").size(), 1) << name.toStdString();
    }
    LogCapture log;
    // A well-formed name that matches no theme gets the "Unknown" message, not the refusal.
    ScrollingTextEditor::loadTheme("Nowhere");
    EXPECT_EQ(log.linesStartingWith("Unknown scrolling-text theme \"Nowhere\"").size(), 1);
}

TEST_F(ScrollingTextThemes, StripSizeFromTextPaddingsAndScale)
{
    ScrollingTextTheme t = plain(20);
    // Four different paddings, so that two sides swapped by mistake would change the expected
    // size.
    t.paddingLeft = 10;
    t.paddingRight = 30;
    t.paddingTop = 4;
    t.paddingBottom = 6;
    // The font's size is the theme's size times the scale, truncated:
    // 25 x 1.5 draws at 37 points, which at 72 dpi are 37 pixels.
    struct Case { int size; double scale; int points; };
    const Case cases[] = {{20, 1.5, 30}, {25, 1.5, 37}, {20, 2.0, 40}, {21, 1.0, 21}};
    QImage probe(1, 1, QImage::Format_RGBA8888);
    // 2835 dots per metre is 72 dpi (72 / 0.0254 = 2834.6), where one point is one pixel. The
    // metrics then do not depend on the screen.
    probe.setDotsPerMeterX(2835);
    probe.setDotsPerMeterY(2835);
    for (const Case& c : cases) {
        t.fontSize = c.size;
        const QString text = "Ticker text";
        QImage strip, band;
        ScrollingTextEditor::drawImage(strip, band, t, text, c.scale);
        QFont f("DejaVu Sans");
        f.setPixelSize(c.points);
        const QFontMetrics fm(f, &probe);
        // At scale 1.5 the paddings add 30 x 1.5 + 10 x 1.5 = 60 to the text's advance. The sum is
        // truncated once at the end, so rounding each part by itself could differ by a pixel.
        EXPECT_EQ(strip.width(), int(30 * c.scale + (10 * c.scale + fm.horizontalAdvance(text)))) << c.size;
        // Likewise 6 x 1.5 + 4 x 1.5 = 15 on top of the font height.
        EXPECT_EQ(strip.height(), int(6 * c.scale + (4 * c.scale + fm.height()))) << c.size;
        EXPECT_EQ(strip.format(), QImage::Format_RGBA8888);
        // The band keeps this size whatever the text or scale; it is a patch of colour to be
        // stretched to the place it fills.
        EXPECT_EQ(band.size(), QSize(500, 20));
        EXPECT_EQ(band.format(), QImage::Format_RGB888);
        EXPECT_EQ(band.pixelColor(250, 10), QColor("#204060"));
    }
}

TEST_F(ScrollingTextThemes, TextSitsAtThePaddingOnTheFontHeight)
{
    ScrollingTextTheme t = plain(100);
    t.paddingLeft = 10;
    // Adds 40 x 2 = 80 rows under the font height, so the letter's foot is clear of the strip's
    // lower edge.
    t.paddingBottom = 40;
    QImage strip, band;
    ScrollingTextEditor::drawImage(strip, band, t, "H", 2.0);
    // 100 x 2 points at 72 dpi: a capital H about 146 pixels high standing
    // on the line y = font height, starting at the unscaled left padding.
    QFont f("DejaVu Sans");
    f.setPixelSize(200);
    const QRect box = paintedBox(strip);
    EXPECT_NEAR(box.height(), 146, 4) << "screen dpi " << QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    // QRect::bottom() is the last painted row itself, so one is added to get the line the letter
    // stands on.
    EXPECT_NEAR(box.bottom() + 1, QFontMetrics(f).height(), 2);
    EXPECT_NEAR(box.left(), 10 + 200 * 0.1, 12); // H's left bearing is about a tenth of its size
    EXPECT_EQ(qAlpha(strip.pixel(strip.width() - 1, 0)), 0); // transparent elsewhere
}

TEST_F(ScrollingTextThemes, EmptyTextLeavesThePicturesAlone)
{
    QImage strip, band;
    // With nothing to draw, null pictures stay null and, as the second half shows, earlier ones
    // keep their content. The caller has to handle an empty line itself.
    ScrollingTextEditor::drawImage(strip, band, plain(20), "", 1.5);
    EXPECT_TRUE(strip.isNull());
    EXPECT_TRUE(band.isNull());

    ScrollingTextEditor::drawImage(strip, band, plain(20), "kept", 1.5);
    // The copy shares its pixels only until the strip is painted again, so it keeps the old
    // picture for the comparison.
    const QImage kept = strip;
    ScrollingTextEditor::drawImage(strip, band, plain(20), "", 1.5);
    EXPECT_EQ(strip, kept);
}

TEST_F(ScrollingTextThemes, EveryShippedThemeLoadsAndDraws)
{
    // Qt quietly substitutes another font for a missing family, so a wrong name would still draw;
    // only the list of families reveals it.
    const QStringList families = QFontDatabase().families();
    for (const QString& name : ScrollingTextEditor::getThemesList()) {
        SCOPED_TRACE(name.toStdString());
        LogCapture log;
        const ScrollingTextTheme t = ScrollingTextEditor::loadTheme(name);
        // Any message at all while loading fails the theme, not just the known ones.
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join("\n").toStdString();
        EXPECT_GT(t.fontSize, 0);
        EXPECT_TRUE(families.contains(t.fontFamily)) << t.fontFamily.toStdString();
        EXPECT_TRUE(QColor(t.fontColor).isValid());
        EXPECT_TRUE(QColor(t.backgroundColor).isValid());
        QImage strip, band;
        ScrollingTextEditor::drawImage(strip, band, t, "Breaking news gjpqy", 1.5);
        const QRect box = paintedBox(strip);
        // Stop here if nothing was painted, because an empty box has no meaningful edges for the
        // checks below.
        ASSERT_FALSE(box.isEmpty());
        // Descenders stay inside the strip.
        EXPECT_LT(box.bottom(), strip.height() - 1);
        EXPECT_GT(box.top(), 0);
    }
    EXPECT_FALSE(ScrollingTextEditor::loadTheme("YellowRed").backgroundColor.isEmpty());
}

TEST_F(ScrollingTextThemes, ShippedThemesLookAsDesigned)
{
    for (const QString& name : ScrollingTextEditor::getThemesList()) {
        const ScrollingTextTheme t = ScrollingTextEditor::loadTheme(name);
        QImage strip, band;
        ScrollingTextEditor::drawImage(strip, band, t, "Breaking: the ticker runs 0123", 1.5);
        // The band is stretched to the strip's size and given an alpha format, then the mostly
        // transparent strip is laid over it.
        QImage shown = band.scaled(strip.size()).convertToFormat(QImage::Format_ARGB32);
        // The temporary painter is destroyed at the end of this statement, so the drawing is
        // finished before the picture is compared.
        QPainter(&shown).drawImage(0, 0, strip);
        // The reference goes by the theme's name, for example "ticker-YellowRed", so renaming a
        // theme changes which one is asked for.
        EXPECT_TRUE(matchesReference(shown, "ticker-" + name, QSize(320, 24)));
    }
}
