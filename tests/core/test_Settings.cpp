/*
 * Runs the settings store and the path, text and bundle helpers against the test home and compares
 * what they return with fixed values. The fixture deletes the INI file and names it as the global
 * one before each of its tests, so those start with no stored keys and the stores they open
 * without a path share one file. Several tests write through one store and read through another,
 * through a plain QSettings or as raw bytes, which shows that values reach the file. The plain
 * TEST cases at the end skip the fixture and must not count on an empty file.
 */
#include "core/CommonHelpers.h"
#include "core/SettingsManager.h"
#include "core/StreamingMode.h"
#include "core/UserFolders.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = getSettingsDir() + "/mixer.ini";
        // The result is ignored on purpose: on a first run there is no file to remove, and that is
        // fine.
        QFile::remove(path);
        SettingsManager::setGlobalSettingsFilePath(path);
    }
    QString path;
};

TEST_F(SettingsTest, AbsentKeysGiveTheirDefaults)
{
    SettingsManager s("Settings");
    EXPECT_EQ(s.getIntValue("never"), -1);
    EXPECT_FALSE(s.getBoolValue("never"));
    EXPECT_EQ(s.getStringValue("never", QString(), "dflt"), "dflt");
    EXPECT_TRUE(s.getList("never").isEmpty());
    EXPECT_TRUE(s.getMap("never").isEmpty());

    // An absent integer key reads as -1, while a present one that does not parse reads as 0, so
    // callers can tell the two apart.
    s.setValue("text", "abc");
    EXPECT_EQ(s.getIntValue("text"), 0); // present but no number
}

TEST_F(SettingsTest, GroupsJoinIntoOneFile)
{
    {
        // The block ends the store's life before the file is opened again below through a separate
        // QSettings.
        SettingsManager s("Settings");
        // A null group falls back to the one given to the constructor, so this lands under
        // Settings/Key; a named group replaces it, as the next write shows.
        s.setValue("Key", 5, QString());
        s.setValue("Key", "x", "RecordDialog");
        EXPECT_EQ(s.setPrefix("Key", ""), "Settings/Key");
    }
    QSettings raw(path, QSettings::IniFormat);
    EXPECT_EQ(raw.value("Settings/Key").toInt(), 5);
    EXPECT_EQ(raw.value("RecordDialog/Key").toString(), "x");
}

TEST_F(SettingsTest, TwoStoresSeeEachOthersWrites)
{
    SettingsManager a("G");
    // Opened before the write, so a store that only copied the file's values when constructed
    // would miss it.
    SettingsManager b("G");
    a.setValue("k", true);
    EXPECT_TRUE(b.getBoolValue("k"));
}

TEST_F(SettingsTest, ExplicitFilePathWins)
{
    const QString other = TestEnv::home() + "/other.ini";
    {
        SettingsManager s("G", other);
        s.setValue("k", 7);
    }
    EXPECT_EQ(SettingsManager("G", other).getIntValue("k"), 7);
    // The key is still absent from the global file, so the write with an explicit path went to
    // that path alone.
    EXPECT_EQ(SettingsManager("G").getIntValue("k"), -1);
}

TEST_F(SettingsTest, SharedReaders)
{
    EXPECT_TRUE(getAutoSaveRestore());
    EXPECT_FALSE(getIgnoreOptimizationFlag());
    EXPECT_FALSE(getSQMode());
    EXPECT_FALSE(getProfMode());
    EXPECT_EQ(getLiveAudioBitrate(), "128");
    {
        // The flags are read from one group and the bitrate from another. Each new value differs
        // from the default checked above, so a reader that ignored the file would fail.
        SettingsManager s("Settings");
        s.setValue("AutoSaveRestore", false);
        s.setValue("SQMode", true);
        SettingsManager p("ProSettings");
        p.setValue("AudioBitrate", "96");
    }
    EXPECT_FALSE(getAutoSaveRestore());
    EXPECT_TRUE(getSQMode());
    EXPECT_EQ(getLiveAudioBitrate(), "96");
    // Written as words in the file, as the settings library does.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("AutoSaveRestore=false"));
}

TEST(RectText, Table)
{
    struct Case { QRectF rect; QString text; };
    // A rectangle with a zero width or a negative height turns into empty text, and numbers keep
    // six significant digits, so 0.1234567 becomes 0.123457.
    const Case cases[] = {
        {QRectF(0.25, 0, 0.5, 1), "0.25;0;0.5;1"},
        {QRectF(0, 0, 0, 1), ""},
        {QRectF(0, 0, 1, -1), ""},
        {QRectF(0.1234567, 2, 3, 4), "0.123457;2;3;4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RectFToString(c.rect), c.text) << c.text.toStdString();

    // Too few fields give the zero rectangle as a whole, whereas with four fields only the
    // unreadable ones become 0.
    EXPECT_EQ(RectFFromString("0.1;0.2;0.3"), QRectF(0, 0, 0, 0));
    EXPECT_EQ(RectFFromString("a;b;0.5;0.5"), QRectF(0, 0, 0.5, 0.5));
    EXPECT_EQ(RectFFromString("0.25;0;0.5;1"), QRectF(0.25, 0, 0.5, 1));
    EXPECT_EQ(RectFFromString(";;;"), QRectF(0, 0, 0, 0));
    EXPECT_EQ(RectFFromString(""), QRectF(0, 0, 0, 0));
}

TEST(Helpers, UuidStreamingNamesAndDialogOptions)
{
    const QString u = createUuid();
    // 32 hex digits and 4 hyphens make 36, which leaves no room for enclosing braces.
    EXPECT_EQ(u.size(), 36);
    EXPECT_TRUE(QRegExp("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}").exactMatch(u)) << u.toStdString();
    EXPECT_NE(createUuid(), u);

    EXPECT_EQ(getStreamingModeName(Facebook), "Facebook");
    EXPECT_EQ(getStreamingModeName(YouTube), "YouTube");
    EXPECT_EQ(getStreamingModeName(Periscope), "Periscope");
    EXPECT_TRUE(getStreamingModeName(RTMPServer).startsWith("RTMP Server \n("));
    EXPECT_TRUE(getStreamingModeName(RTMPServer).endsWith("etc)"));
    EXPECT_EQ(getStreamingModeName(StreamingMode(4)), "");
    EXPECT_EQ(getFileDialogOption(), QFileDialog::Options());
}

TEST(Folders, UnderHomeAndMadeWhenNeeded)
{
    const QString home = TestEnv::home();
    EXPECT_EQ(getHomeDir(), home);
    EXPECT_EQ(getDocumentsDir(), home + "/Documents");
    EXPECT_EQ(getPicturesDir(), home + "/Pictures");
    EXPECT_EQ(getDownloadsDir(), home + "/Downloads");
    EXPECT_EQ(getMoviesDir(), home + "/Movies");

    const QString a = getSettingsDir();
    const QString b = getSettingsDir();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, home + "/.com.tarnelo.facebook");
    EXPECT_TRUE(QDir(a).exists());
    // Names with a leading dot are listed only with the Hidden flag; without it the count would be
    // 0.
    EXPECT_EQ(QDir(home).entryList({".com.tarnelo.facebook"}, QDir::Dirs | QDir::Hidden).size(), 1);

    const QString rec = getRecordingDir();
    EXPECT_EQ(rec, home + "/Movies/" + getBundleName());
    EXPECT_TRUE(QDir(rec).exists());
}

TEST(Bundle, ValuesFromTheBuild)
{
    EXPECT_EQ(getBundleName(), "Zentrovia");
    EXPECT_EQ(getBundleTitle(), getBundleName() + " " + "1.0.0");
    EXPECT_FALSE(getBundleVersion().isEmpty());
}
