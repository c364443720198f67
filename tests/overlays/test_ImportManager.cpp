// Theme and template packages: good packages land in their folders and show
// in the editors and the layout chooser; bad ones are refused before
// anything is written and leave nothing behind.
#include "core/IManager.h"
#include "core/Manager.h"
#include "core/UserFolders.h"
#include "overlays/FBOverlayEditor.h"
#include "overlays/ImportManager.h"
#include "overlays/ScrollingTextEditor.h"
#include "overlays/SubtitlesEditor.h"
#include "sceneui/SceneSelectDialog.h"
#include "sceneui/SceneUiShell.h"
#include "tests/app/ShellTestParts.h"
#include "tests/overlays/EditorTestSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"

#include "ui_SceneSelectDialog.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Encodes a plain picture in memory. The buffer writes straight into bytes, so no temporary file
// is needed.
QByteArray pngBytes(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The head says PNG whatever the bytes are; the refused packages use this to pass off JPEG data as
// PNG.
QString dataUrl(const QByteArray& bytes)
{
    return "data:image/png;base64," + QString::fromLatin1(bytes.toBase64());
}

// Adds the quotes but escapes nothing. The text must therefore hold no bare quotes or backslashes;
// base64 has none, and themePackage escapes its settings beforehand.
QByteArray quoted(const QString& text)
{
    return "\"" + text.toUtf8() + "\"";
}

// Every path under `root`, hidden ones included, with file sizes.
QStringList tree(const QString& root)
{
    // Folders are listed too, so an empty folder left behind shows up. A file changed without a
    // change of length does not.
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out.append(it.filePath().mid(root.size()) + " " + QString::number(it.fileInfo().size()));
    }
    // QDirIterator promises no order, and two listings are compared as they stand.
    out.sort();
    return out;
}

// The marker tells a file that is missing from one that is empty, a difference some tests depend
// on.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces the file dialog and the message box with lambdas: a test sets answer to the file to be
// picked, then reads asked and messages. An empty answer stands for a cancelled dialog.
class ImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display: the editors and the chooser are widgets";
        ASSERT_TRUE(packages.isValid());
        // Some tests check that these folders do not exist at all, so it is not enough for them to
        // be empty.
        for (const char* kind : {"LOWER_THIRDS", "FBOVERLAYS", "SCROLL_TEXT", "SCENES", "SCENES_SQ"})
            QDir(getSettingsDir() + "/" + kind).removeRecursively();
        SceneUiShell::Calls calls;
        calls.openFileName = [this](QWidget*, const QString& caption, const QString& dir, const QString& filter) {
            asked.append(caption + "|" + dir + "|" + filter);
            return answer;
        };
        calls.notify = [this](const QString& title, const QString& text) { messages.append(title + ": " + text); };
        // The layout chooser's import button comes through here, and open() in turn asks
        // openFileName above, so a click in a test ends at answer.
        calls.importPackage = [] { return ImportManager(nullptr).open(); };
        SceneUiShell::install(calls);
    }
    void TearDown() override
    {
        // The installed lambdas hold a pointer to this fixture, so they must be gone before it is
        // destroyed.
        SceneUiShell::install(SceneUiShell::Calls());
        // Cleared before the engine is deleted, so that nothing run by its destructor or later
        // finds a dying Manager through the global.
        global_manager = nullptr;
        engine.reset();
        // The factory's makeMainScene captures the fixture as well.
        EngineFactory::reset();
    }

    // Writes the text as a package and returns its path. A second call with the same name replaces
    // the first file. The QFile closes, and so flushes, on return.
    QString package(const QString& name, const QByteArray& text)
    {
        const QString path = packages.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    // A package of two members, settings.json and a 64 by 36 background. The settings become a
    // JSON string, so {"v": 1} is written as "{\"v\": 1}". Only quotes are escaped; settings with
    // backslashes would come out wrong.
    QString themePackage(const QString& name, const QByteArray& settings, QColor colour = Qt::red)
    {
        return package(name, "{\"settings.json\": " + quoted(QString::fromUtf8(settings).replace("\"", "\\\""))
                                 + ", \"background.png\": " + quoted(dataUrl(pngBytes({64, 36}, colour))) + "}");
    }
    // The factory is set up before start() so that the engine gets a RecordingCompositor as its
    // main scene. A test that starts a second engine clears global_manager and the first engine
    // beforehand.
    void startEngine(int width, int height)
    {
        EngineFactory::reset();
        EngineFactory::makeMainScene = [this](QSize) -> IMainScene* { return new RecordingCompositor(&log); };
        engine.reset(new Manager);
        global_manager = engine.get();
        engine->start(width, height);
    }

    EditorTestSettings settings;
    // Outside the settings folder, so the package files never appear in the listings made with
    // tree().
    QTemporaryDir packages;
    QString answer;
    QStringList asked, messages;
    // Declared before the engine and so destroyed after it, because the RecordingCompositor keeps
    // a pointer to it.
    StartLog log;
    std::unique_ptr<Manager> engine;
};

} // namespace

TEST_F(ImportTest, GoodPackagesLandInTheirFoldersAndShowInTheEditors)
{
    // The theme name is what lies between the prefix and the first dot: "LT-Blue.old.json" becomes
    // Blue.
    const QString lt = themePackage("LT-Blue.old.json", R"({"font-family": "DejaVu Sans"})", Qt::blue);
    answer = lt;
    EXPECT_TRUE(ImportManager(nullptr).open());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], "Select file|" + getDownloadsDir()
                            + "|Zentrovia Files (SC-*.json LT-*.json ST-*.json FB-*.json)");
    const QString blue = getSettingsDir() + "/LOWER_THIRDS/Blue/";
    // The settings come back byte for byte, with the escapes of the package undone.
    EXPECT_EQ(readAll(blue + "settings.json"), QByteArray(R"({"font-family": "DejaVu Sans"})"));
    const QImage background(blue + "background.png");
    ASSERT_EQ(background.size(), QSize(64, 36));
    EXPECT_EQ(QColor(background.pixel(10, 10)), QColor(Qt::blue));
    EXPECT_TRUE(SubtitlesEditor::getThemesList().contains("Blue"));

    answer = themePackage("FB-Counters.json", "{}");
    EXPECT_TRUE(ImportManager(nullptr).open());
    EXPECT_TRUE(FBOverlayEditor::getThemesList().contains("Counters"));

    // A scrolling text package is the settings object itself, not a map from file names to
    // contents as in the other kinds.
    answer = package("ST-Ticker.json", R"({"background-color": "#102030", "margin-left": 7})");
    EXPECT_TRUE(ImportManager(nullptr).open());
    EXPECT_TRUE(ScrollingTextEditor::getThemesList().contains("Ticker"));
    const ScrollingTextTheme ticker = ScrollingTextEditor::loadTheme("Ticker");
    EXPECT_EQ(ticker.backgroundColor, "#102030");

    // No staging folder stays behind, and nothing was refused.
    for (const char* kind : {"LOWER_THIRDS", "FBOVERLAYS", "SCROLL_TEXT"})
        EXPECT_EQ(QDir(getSettingsDir() + "/" + kind).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1)
            << kind;
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}

TEST_F(ImportTest, ImportingAgainReplacesNamedFilesAndKeepsTheOthers)
{
    // importPackage takes the path directly, without the dialog that open() shows first.
    ASSERT_TRUE(ImportManager::importPackage(themePackage("LT-Blue.json", "{\"v\": 1}")));
    const QString blue = getSettingsDir() + "/LOWER_THIRDS/Blue/";
    {
        QFile extra(blue + "extra.txt");
        ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
        extra.write("mine");
    }
    // Names settings.json alone, so the background of the first import has to survive along with
    // the file the user added.
    ASSERT_TRUE(ImportManager::importPackage(package("LT-Blue.json", "{\"settings.json\": \"{\\\"v\\\": 2}\"}")));
    EXPECT_EQ(readAll(blue + "settings.json"), QByteArray("{\"v\": 2}"));
    EXPECT_EQ(readAll(blue + "extra.txt"), QByteArray("mine"));
    EXPECT_EQ(QImage(blue + "background.png").size(), QSize(64, 36));
    // The staging folder went with the move.
    EXPECT_EQ(QDir(getSettingsDir() + "/LOWER_THIRDS").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"Blue"}));
}

TEST_F(ImportTest, MembersAreWrittenAsTheirNamesSay)
{
    // An upper-case ".PNG" is text; a value that is no string gives an empty file.
    ASSERT_TRUE(ImportManager::importPackage(
        package("FB-Mixed.json", R"({"background.PNG": "plain text", "settings.json": {"LIKE": 1}, "n.txt": 5})")));
    const QString mixed = getSettingsDir() + "/FBOVERLAYS/Mixed/";
    EXPECT_EQ(readAll(mixed + "background.PNG"), QByteArray("plain text"));
    // Empty and not "<missing>": the member is an object, yet its file is still created.
    EXPECT_EQ(readAll(mixed + "settings.json"), QByteArray());
    EXPECT_EQ(readAll(mixed + "n.txt"), QByteArray());
}

TEST_F(ImportTest, SceneTemplatesFollowTheWorkSizeAndReachTheLayoutChooser)
{
    const QString sc = package("SC-Two.json", "{\"scene.png\": " + quoted(dataUrl(pngBytes({32, 18}, Qt::green)))
                                                  + ", \"slot_1.png\": " + quoted(dataUrl(pngBytes({32, 18}, Qt::black)))
                                                  + "}");
    // A square work size sends the template to SCENES_SQ; the same package goes to SCENES at 1920
    // by 1080 further down.
    startEngine(1080, 1080);
    ASSERT_TRUE(ImportManager::importPackage(sc));
    EXPECT_TRUE(QFileInfo::exists(getSettingsDir() + "/SCENES_SQ/Two/scene.png"));
    EXPECT_FALSE(QFileInfo::exists(getSettingsDir() + "/SCENES/Two"));

    // The old engine is taken down completely before the next one registers itself in the same
    // global.
    global_manager = nullptr;
    engine.reset();
    startEngine(1920, 1080);
    SceneSelectDialog chooser(nullptr);
    // Counted first because the chooser also has buttons that do not come from this package; only
    // the difference matters.
    const int before = chooser.buttonCount();
    answer = sc;
    // The click runs the whole import through the calls installed in SetUp, then the chooser has
    // to list its templates again.
    chooser.form()->pushButton->click();
    EXPECT_TRUE(QFileInfo::exists(getSettingsDir() + "/SCENES/Two/scene.png"));
    EXPECT_EQ(chooser.buttonCount(), before + 1);

    // Cancelled: the list stays as it is.
    answer.clear();
    chooser.form()->pushButton->click();
    EXPECT_EQ(chooser.buttonCount(), before + 1);
}

TEST_F(ImportTest, UnknownPrefixesAndCancelImportNothing)
{
    EXPECT_FALSE(ImportManager(nullptr).open()); // cancelled
    // Cancelling is not an error, so the user gets no message.
    EXPECT_TRUE(messages.isEmpty());
    // One prefix in the wrong case, one unknown and one absent. The content is good in all three,
    // so the name alone decides.
    for (const char* name : {"lt-Blue.json", "XX-Blue.json", "Blue.json"}) {
        SCOPED_TRACE(name);
        answer = themePackage(name, "{}");
        EXPECT_FALSE(ImportManager(nullptr).open());
    }
    // SetUp removed these folders, so their absence shows that not even an empty one was made.
    for (const char* kind : {"LOWER_THIRDS", "FBOVERLAYS", "SCROLL_TEXT", "SCENES"})
        EXPECT_FALSE(QFileInfo::exists(getSettingsDir() + "/" + kind)) << kind;
}

TEST_F(ImportTest, BadPackagesAreRefusedAndLeaveNothingBehind)
{
    // A valid picture value for the cases that are wrong in some other way, such as a name given
    // twice or a text cut off.
    const QByteArray good = quoted(dataUrl(pngBytes({8, 8}, Qt::red)));
    // Real JPEG data, so that the media type and the format inside can each be wrong on their own.
    QByteArray jpeg;
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
    }
    const struct {
        const char* why;
        QString file;
        QByteArray text;
    } cases[] = {
        {"parent folder", "LT-A.json", R"({"settings.json": "{}", "../escape.txt": "x"})"},
        {"parent of settings", "LT-A.json", R"({"../../escape.txt": "x"})"},
        {"sub-folder", "LT-A.json", R"({"sub/escape.txt": "x"})"},
        {"absolute path", "FB-A.json", R"({"/tmp/escape.txt": "x"})"},
        {"backslash", "FB-A.json", R"({"..\\escape.txt": "x"})"},
        {"empty name", "LT-A.json", R"({"": "x"})"},
        {"leading dot", "LT-A.json", R"({".hidden": "x"})"},
        {"dots inside", "LT-A.json", R"({"a..b": "x"})"},
        {"bad base64", "LT-A.json", R"({"background.png": "data:image/png;base64,@@@@not*base64"})"},
        {"base64 with spaces", "LT-A.json", "{\"background.png\": \"data:image/png;base64,iVBO Rw0K\"}"},
        {"no data-URL head", "LT-A.json", "{\"background.png\": " + quoted(QString::fromLatin1(pngBytes({8, 8}, Qt::red).toBase64())) + "}"},
        {"other media type", "LT-A.json", "{\"background.png\": " + quoted("data:image/jpg;base64," + QString::fromLatin1(jpeg.toBase64())) + "}"},
        {"JPEG data", "LT-A.json", "{\"background.png\": " + quoted(dataUrl(jpeg)) + "}"},
        {"short value", "LT-A.json", R"({"background.png": "data:image"})"},
        {"picture as object", "LT-A.json", R"({"background.png": {"a": 1}})"},
        {"truncated JSON", "LT-A.json", "{\"settings.json\": \"{}\", \"background.png\": " + good.left(40)},
        {"not JSON", "SC-A.json", "this is not a package"},
        {"JSON array", "SC-A.json", "[\"settings.json\"]"},
        {"no files", "FB-A.json", "{}"},
        {"duplicate names", "LT-A.json", "{\"background.png\": " + good + ", \"settings.json\": \"{}\", \"background.png\": " + good + "}"},
        {"duplicate by escape", "LT-A.json", R"({"settings.json": "{}", "settings\u002ejson": "{}"})"},
        {"theme name empty", "LT-.json", R"({"settings.json": "{}"})"},
        {"theme name with backslash", "LT-a\\b.json", R"({"settings.json": "{}"})"},
        {"scrolling text not JSON", "ST-A.json", "font: big"},
    };
    // The folder that holds the settings folder. It is listed as well, to catch a file written
    // outside the settings.
    const QString home = QFileInfo(getSettingsDir()).absolutePath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Taken anew for each case, so that a leftover is reported under the case that made it.
        const QStringList settingsBefore = tree(getSettingsDir());
        const QStringList homeBefore = QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QString file = package(c.file, c.text);
        // The check below allows exactly one message, so those of the previous case must go.
        messages.clear();
        LogCapture capture;
        EXPECT_FALSE(ImportManager::importPackage(file));
        // The listing includes hidden entries, so a staging folder left behind would fail here as
        // well.
        EXPECT_EQ(tree(getSettingsDir()), settingsBefore);
        EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), homeBefore);
        EXPECT_FALSE(QFileInfo::exists("/tmp/escape.txt"));
        // Fatal, because the first message is read next.
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith("Import: Cannot import " + QFileInfo(file).fileName()))
            << messages[0].toStdString();
        EXPECT_EQ(capture.linesStartingWith("IMPORT REFUSED").size(), 1);
        QFile::remove(file);
    }
}

TEST_F(ImportTest, ABadPackageLeavesAnEarlierThemeAsItWas)
{
    ASSERT_TRUE(ImportManager::importPackage(themePackage("LT-Blue.json", "{\"v\": 1}")));
    const QStringList before = tree(getSettingsDir() + "/LOWER_THIRDS");
    // "AAAA" is valid base64 for three zero bytes, which are no PNG. The settings before it are
    // good, so this shows that one bad member stops the others from being put in place.
    EXPECT_FALSE(ImportManager::importPackage(
        package("LT-Blue.json", R"({"settings.json": "{\"v\": 2}", "background.png": "data:image/png;base64,AAAA"})")));
    EXPECT_EQ(tree(getSettingsDir() + "/LOWER_THIRDS"), before);
    // Needed beside the listing: the old and new settings are both 8 bytes long, and tree()
    // compares only names and sizes.
    EXPECT_EQ(readAll(getSettingsDir() + "/LOWER_THIRDS/Blue/settings.json"), QByteArray("{\"v\": 1}"));
}

// Works on text alone, so it does without the fixture and also runs where there is no display.
TEST(ImportChecks, CountsTopLevelMembersAsWritten)
{
    // A name given twice counts twice, while a parsed QJsonObject keeps one value per name, which
    // is how the two can differ. Members of nested objects do not count, nor do commas and braces
    // inside strings. In the last row an escaped quote must not end the key, and the escaped
    // backslash must not hide the quote that ends the value.
    const struct {
        const char* json;
        int members;
    } cases[] = {
        {"{}", 0},
        {R"({"a": 1})", 1},
        {R"({"a": 1, "a": 2})", 2},
        {R"({"a": {"b": 1, "c": [1, 2, {"d": 3}]}, "e": "x,y"})", 2},
        {R"({"a\",": "}", "b": "\\"})", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImportManager::countTopLevelMembers(c.json), c.members) << c.json;
}
