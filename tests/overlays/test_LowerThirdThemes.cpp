// Lower-third themes: where they are found, how settings.json is read, and
// how the two lines are drawn on the background at the work size.
#include "core/UserFolders.h"
#include "overlays/SubtitlesEditor.h"
#include "tests/overlays/OverlayTestPictures.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

using namespace OverlayTestPictures;

namespace {

// The tests compare this with getThemesList() as a whole, so it has to keep that order. A theme
// added to the bundle needs its name here and a "lower-third-" reference picture.
const QStringList shipped = {"Aurora", "Minimal", "Ribbon", "Slate", "Studio1080"};

class LowerThirdThemes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): fonts need a GUI application; scripts/test.sh starts Xvfb";
        userDir = getSettingsDir() + "/LOWER_THIRDS";
        QDir(userDir).removeRecursively();
    }
    void TearDown() override { QDir(userDir).removeRecursively(); }

    // The bytes become the theme's settings; empty bytes make a theme whose settings cannot be
    // opened.
    QString user(const QString& name, const QByteArray& settings, const QImage& background = QImage())
    {
        return writeUserTheme(getSettingsDir(), "LOWER_THIRDS", name, settings, background);
    }

    // A theme with one white main line.
    static SubtitleTheme oneLine(int original, int x, int y, int size)
    {
        SubtitleTheme t;
        t.original = original;
        t.x[0] = x;
        t.y[0] = y;
        t.fontSize[0] = size;
        t.fontFamily[0] = "DejaVu Sans";
        t.color[0] = "#ffffff";
        return t;
    }
    static QImage clear(QSize size)
    {
        QImage p(size, QImage::Format_ARGB32);
        // QImage leaves new pixels uninitialised, and paintedBox needs a known empty start.
        p.fill(Qt::transparent);
        return p;
    }

    QString userDir;
};

} // namespace

// Bundle names come first, user names after them, and a folder starting with a dot is left out. A
// name found in both places is listed twice, but loading it gives the bundle's font size 40 and
// not the user's 99.
TEST_F(LowerThirdThemes, ListsBundleThenUserThemesAndTheBundleWins)
{
    EXPECT_EQ(SubtitlesEditor::getThemesList(), shipped);

    user("aurora-dark", R"({"first": {"font-size": 12}})");
    user("Aurora", R"({"first": {"font-size": 99}})");
    user(".hidden", "{}");
    const QStringList all = SubtitlesEditor::getThemesList();
    EXPECT_EQ(all, (shipped + QStringList{"Aurora", "aurora-dark"}));

    // Both "Aurora" entries are the bundle's theme.
    const SubtitleTheme t = SubtitlesEditor::loadTheme("Aurora");
    EXPECT_EQ(t.fontSize[0], 40);
    EXPECT_TRUE(t.background.contains("/Resources/Subtitles/Aurora/background.png"))
        << t.background.toStdString();
    EXPECT_EQ(SubtitlesEditor::loadTheme("aurora-dark").fontSize[0], 12);
}

// A value of the wrong type counts as empty: for the second line the string "5" gives x 0, the
// number 7 gives no colour and "yes" gives bold false. The number 34.0 is read as 34.
TEST_F(LowerThirdThemes, ReadsTheKeysWithTheirDefaults)
{
    user("Keys", R"({"original": "1080",
                     "first": {"x": 12, "y": 34.0, "color": "#112233", "font-size": 20,
                               "font-family": "DejaVu Serif", "italic": true, "bold": true},
                     "second": {"x": "5", "color": 7, "bold": "yes"}})");
    const SubtitleTheme t = SubtitlesEditor::loadTheme("Keys");
    EXPECT_EQ(t.original, 0); // a string counts as 0: scaled
    EXPECT_EQ(t.x[0], 12);
    EXPECT_EQ(t.y[0], 34);
    EXPECT_EQ(t.color[0], "#112233");
    EXPECT_EQ(t.fontSize[0], 20);
    EXPECT_EQ(t.fontFamily[0], "DejaVu Serif");
    EXPECT_TRUE(t.italic[0]);
    EXPECT_TRUE(t.bold[0]);
    EXPECT_EQ(t.x[1], 0);
    EXPECT_EQ(t.color[1], "");
    EXPECT_FALSE(t.bold[1]);
    EXPECT_EQ(t.background, userDir + "/Keys/background.png");

    // A missing "original" is -1, unlike the 0 that a string gives. Text that is not JSON loads
    // like a theme without keys instead of failing.
    user("NoOriginal", R"({"first": {}})");
    EXPECT_EQ(SubtitlesEditor::loadTheme("NoOriginal").original, -1);
    user("NotJson", "{ not json");
    EXPECT_EQ(SubtitlesEditor::loadTheme("NotJson").original, -1);
}

TEST_F(LowerThirdThemes, AThemeWithoutSettingsIsListedLoggedAndDefaulted)
{
    user("Empty", QByteArray());
    EXPECT_TRUE(SubtitlesEditor::getThemesList().contains("Empty"));
    LogCapture log;
    const SubtitleTheme t = SubtitlesEditor::loadTheme("Empty");
    EXPECT_EQ(log.linesStartingWith("Can't open settings for theme \"Empty\"").size(), 1) << log.lines().join("\n").toStdString();
    EXPECT_EQ(t.original, -1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t.x[i], 0);
        EXPECT_EQ(t.y[i], 0);
        EXPECT_EQ(t.fontSize[i], 0);
        EXPECT_TRUE(t.fontFamily[i].isEmpty());
        EXPECT_TRUE(t.color[i].isEmpty());
    }
    EXPECT_EQ(t.background, userDir + "/Empty/background.png");
}

// The theme written beside LOWER_THIRDS makes "../Outside" a path that really leads to a font size
// of 50, so a size of 0 shows the refusal. "NoSuchTheme" is a well-formed name: it passes the name
// check and fails only in the search, with a different log line.
TEST_F(LowerThirdThemes, NamesThatWouldLeaveTheFoldersAreRefused)
{
    // A theme one level up, which ".." would reach.
    writeUserTheme(getSettingsDir(), "", "Outside", R"({"first": {"font-size": 50}})");
    struct Case { QString name; QString log; };
    const Case cases[] = {{"", "Refused lower-third theme name"},
                          {"..", "Refused lower-third theme name"},
                          {"../Outside", "Refused lower-third theme name"},
                          {"a/b", "Refused lower-third theme name"},
                          {".", "Refused lower-third theme name"},
                          {"NoSuchTheme", "Unknown lower-third theme \"NoSuchTheme\""}};
    for (const Case& c : cases) {
        LogCapture log;
        const SubtitleTheme t = SubtitlesEditor::loadTheme(c.name);
        EXPECT_EQ(t.fontSize[0], 0) << c.name.toStdString();
        EXPECT_TRUE(t.background.isEmpty()) << c.name.toStdString();
        EXPECT_EQ(log.linesStartingWith(c.log).size(), 1) << c.name.toStdString();
        EXPECT_TRUE(log.linesStartingWith("Can't open").isEmpty());
    }
    // This folder lies outside the one TearDown clears, so the test removes it itself.
    QDir(getSettingsDir() + "/Outside").removeRecursively();
}

// The values fit y + ascent + (size - spacing) / 2, rounded down: 100 + 30 + (36 - 41) / 2 is
// 127.5 and gives 127, and 50 + 20 + (30 - 20) / 2 gives 75. Only integers go in, so the test
// needs neither fonts nor the fixture.
TEST(LowerThirdBaseline, FromAscentLineSpacingAndSize)
{
    struct Case { int y, ascent, spacing, size, baseline; };
    const Case cases[] = {{100, 30, 40, 36, 128}, {100, 30, 41, 36, 127}, {0, 10, 10, 10, 10},
                          {50, 20, 20, 30, 75}};
    for (const Case& c : cases)
        EXPECT_EQ(SubtitlesEditor::baseline(c.y, c.ascent, c.spacing, c.size), c.baseline)
            << c.y << " " << c.ascent << " " << c.spacing << " " << c.size;
}

TEST_F(LowerThirdThemes, ScaledThemesFollowTheWorkSize)
{
    const SubtitleTheme t = oneLine(-1, 100, 60, 40);
    const QImage background = clear(QSize(1280, 200));

    // At a work width of 1280 the factor is 1, so this box is the measure for the scaled ones.
    QImage design = background;
    SubtitlesEditor::drawImage(design, t, "Hello", "", QSize(1280, 720));
    ASSERT_EQ(design.size(), QSize(1280, 200));
    const QRect at1 = paintedBox(design);
    ASSERT_FALSE(at1.isEmpty());

    // Picture and painting both scaled: 1.5 on 1920x1080, 0.84375 on a square.
    struct Case { QSize work; QSize picture; double factor; };
    // The factor is the work width over 1280: 1920 / 1280 is 1.5 and 200 rows become 300; 1080 /
    // 1280 is 0.84375 and 200 rows become 168.75, hence the one pixel of slack. The height of the
    // work size plays no part.
    const Case cases[] = {{QSize(1920, 1080), QSize(1920, 300), 1.5},
                          {QSize(1080, 1080), QSize(1080, 169), 0.84375}};
    for (const Case& c : cases) {
        QImage img = background;
        SubtitlesEditor::drawImage(img, t, "Hello", "", c.work);
        EXPECT_EQ(img.width(), c.picture.width());
        EXPECT_NEAR(img.height(), c.picture.height(), 1);
        const QRect box = paintedBox(img);
        EXPECT_NEAR(box.left(), at1.left() * c.factor, 3) << c.factor;
        EXPECT_NEAR(box.top(), at1.top() * c.factor, 3) << c.factor;
        EXPECT_NEAR(box.right(), at1.right() * c.factor, 4) << c.factor;
        EXPECT_NEAR(box.bottom(), at1.bottom() * c.factor, 4) << c.factor;
    }

    // A narrower background is enlarged to the work width.
    QImage small = clear(QSize(640, 100));
    // From 640 to 1920 is a factor of 3, so the 100 rows become 300.
    SubtitlesEditor::drawImage(small, t, "", "", QSize(1920, 1080));
    EXPECT_EQ(small.size(), QSize(1920, 300));
}

// The work size of 1280x720 is smaller than the picture, yet the picture keeps its 1920x1080 and
// the text its place, because an original of 1080 turns scaling off.
TEST_F(LowerThirdThemes, ThemesLaidOutAt1080AreNotScaled)
{
    // 100 points at 72 dpi: the capital H is about 73 pixels high (DejaVu's
    // cap height), whatever the screen's resolution.
    const SubtitleTheme t = oneLine(1080, 300, 500, 100);
    QImage img = clear(QSize(1920, 1080));
    SubtitlesEditor::drawImage(img, t, "H", "", QSize(1280, 720));
    ASSERT_EQ(img.size(), QSize(1920, 1080));
    const QRect box = paintedBox(img);
    EXPECT_NEAR(box.left(), 300, 12);
    EXPECT_NEAR(box.height(), 73, 3) << "screen dpi " << QGuiApplication::primaryScreen()->logicalDotsPerInchY();

    // The baseline follows the rule from the font's own metrics.
    QFont font("DejaVu Sans");
    // A pixel size keeps these metrics independent of the screen's resolution.
    font.setPixelSize(100);
    const QFontMetrics fm(font);
    // An H has no descender, so its last painted row rests on the baseline. bottom() is that row
    // itself, so the baseline lies one further down.
    EXPECT_NEAR(box.bottom() + 1, SubtitlesEditor::baseline(500, fm.ascent(), fm.lineSpacing(), 100), 2);
}

TEST_F(LowerThirdThemes, EmptyTextsAndMissingPictures)
{
    const SubtitleTheme t = SubtitlesEditor::loadTheme("Aurora");
    const QImage background(t.background);
    QImage img = background;
    SubtitlesEditor::drawImage(img, t, "", "", QSize(1920, 1080));
    // With no text the result is the scaled background, pixel for pixel. Both sides are converted
    // because comparing images of different formats would fail even with equal colours.
    EXPECT_EQ(img.convertToFormat(QImage::Format_ARGB32),
              background.scaledToWidth(1920, Qt::FastTransformation).convertToFormat(QImage::Format_ARGB32));

    QImage none;
    SubtitlesEditor::drawImage(none, t, "Main", "Sub", QSize(1920, 1080));
    EXPECT_TRUE(none.isNull());
}

TEST_F(LowerThirdThemes, PaletteBackgroundsArePaintedInFullColour)
{
    const SubtitleTheme t = SubtitlesEditor::loadTheme("Minimal");
    QImage img(t.background);
    // If the shipped file were in full colour, the test would no longer cover the palette case.
    ASSERT_EQ(img.format(), QImage::Format_Indexed8); // shipped as a palette PNG
    const QImage before = img.convertToFormat(QImage::Format_ARGB32).scaledToWidth(1920, Qt::FastTransformation);
    SubtitlesEditor::drawImage(img, t, "Main line", "Sub line", QSize(1920, 1080));
    // QPainter cannot paint on an 8-bit palette image, so the picture has to be converted before
    // the text is drawn.
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    // The sub line's own colour is there, antialiased edges and all.
    const QRect box = paintedBox(img, before);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_GT(box.height(), 60);
}

TEST_F(LowerThirdThemes, EveryShippedThemeLoadsAndDrawsBothLines)
{
    const QStringList families = QFontDatabase().families();
    for (const QString& name : SubtitlesEditor::getThemesList()) {
        SCOPED_TRACE(name.toStdString());
        LogCapture log;
        const SubtitleTheme t = SubtitlesEditor::loadTheme(name);
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join("\n").toStdString();
        const QImage background(t.background);
        ASSERT_FALSE(background.isNull());
        for (int i = 0; i < 2; ++i) {
            EXPECT_GT(t.fontSize[i], 0);
            // Qt quietly puts another font in place of an unknown family, so a misspelt name would
            // otherwise show only in the look.
            EXPECT_TRUE(families.contains(t.fontFamily[i])) << t.fontFamily[i].toStdString();
            EXPECT_TRUE(QColor(t.color[i]).isValid());
        }
        // Drawing with empty texts scales the background in the same way, so what differs between
        // this and the two pictures below is the text alone.
        QImage bare = background;
        SubtitlesEditor::drawImage(bare, t, "", "", QSize(1920, 1080));
        QImage main = background, sub = background;
        SubtitlesEditor::drawImage(main, t, "Main line", "", QSize(1920, 1080));
        SubtitlesEditor::drawImage(sub, t, "", "Sub line", QSize(1920, 1080));
        const QRect mainBox = paintedBox(main, bare), subBox = paintedBox(sub, bare);
        ASSERT_FALSE(mainBox.isEmpty());
        ASSERT_FALSE(subBox.isEmpty());
        EXPECT_LT(mainBox.bottom(), subBox.bottom()); // main line above the sub line
        // Both inside the picture's drawn part, not cut at its edges.
        EXPECT_GT(mainBox.top(), 0);
        // Row height - 1 is the last one; text that reaches it could have been cut off.
        EXPECT_LT(subBox.bottom(), bare.height() - 1);
    }
    EXPECT_TRUE(SubtitlesEditor::getThemesList().contains("Studio1080"));
    EXPECT_EQ(SubtitlesEditor::loadTheme("Studio1080").original, 1080);
}

TEST_F(LowerThirdThemes, ShippedThemesLookAsDesigned)
{
    for (const QString& name : shipped) {
        const SubtitleTheme t = SubtitlesEditor::loadTheme(name);
        QImage img(t.background);
        SubtitlesEditor::drawImage(img, t, "Ada Lovelace", "Analytical Engine Programmer", QSize(1920, 1080));
        // The comparison runs at a quarter of the size, for example 480 wide for a picture of
        // 1920. The two texts above are part of the references, so changing them means new
        // references.
        EXPECT_TRUE(matchesReference(img, "lower-third-" + name, img.size() / 4));
    }
}
