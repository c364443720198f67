// The Direct Streaming window driven as an operator would: the nginx address
// and a key typed in, Start Stream, on air within the poll; the key goes to
// the secret store (a private gnome-keyring), never to the settings file.
#include "live/StreamKeyStore.h"
#include "live/TWOnAir.h"
#include "tests/app/GoLiveFixture.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/TestSecretService.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
// Distinctive enough that a plain text search of the settings file and the log finds it.
const QString Key = "zv-Direct-Key-9034";

// Reads the key back through a store object of its own, turning the callback into a wait. A failed
// read or a timeout gives "<no store>", which cannot be mistaken for the typed key.
QString readStoredKey()
{
    StreamKeyStore store;
    bool done = false, works = false;
    QString key;
    store.read([&](bool ok, QString k) {
        done = true;
        works = ok;
        key = k;
    });
    EventWait::spinUntil([&] { return done; }, TestEnv::scaledMs(10000));
    return works ? key : QString("<no store>");
}
}

class DirectStreaming : public GoLiveFixture
{
protected:
    void SetUp() override
    {
        GoLiveFixture::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be asked for
        // again here.
        if (IsSkipped())
            return;
        // Before anything in this program reaches the session bus.
        static TestSecretService* secrets = [] {
            // The static initialiser runs once per process and the object is never deleted, so the
            // service outlasts each test. A failed start only warns here; the test checks
            // keyStoreWorks itself.
            auto* s = new TestSecretService;
            if (!s->start())
                qWarning() << "no test secret service:" << s->error();
            return s;
        }();
        (void)secrets;
    }
};

TEST_F(DirectStreaming, TypedAddressAndKeyGoOnAirAndTheKeyGoesToTheSecretStore)
{
    NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();
    // A key an older version left in the settings file moves to the store.
    SettingsManager("OnAirDialog").setValue("stream_key", "old-key-from-file");
    if (!openWindow())
        GTEST_SKIP() << "no default audio output (scripts/test.sh starts PulseAudio)";
    LogCapture log;

    auto* action = window->findChild<QAction*>("actionDirectStreaming");
    ASSERT_NE(action, nullptr);
    action->trigger();
    TWOnAir* direct = window->directWindow();
    ASSERT_NE(direct, nullptr);
    ASSERT_TRUE(direct->isVisible());
    auto* server = direct->findChild<QLineEdit*>("txtServer");
    auto* key = direct->findChild<QLineEdit*>("txtStream");
    // The stored key reaches the field asynchronously, so the test waits for it before it types
    // anything.
    ASSERT_TRUE(EventWait::spinUntil([&] { return key->text() == "old-key-from-file"; }, TestEnv::scaledMs(10000)));
    ASSERT_TRUE(direct->keyStoreWorks()) << "the test secret service did not answer";
    // The settings entry may be emptied later than the field is filled, hence a wait of its own.
    EXPECT_TRUE(EventWait::spinUntil(
        [] { return SettingsManager("OnAirDialog").getStringValue("stream_key").isEmpty(); }, TestEnv::scaledMs(10000)));

    // An address without an application is refused with a message.
    QTest::keyClicks(server, "rtmp://127.0.0.1:" + QString::number(nginx.rtmpPort()));
    QTest::mouseClick(direct->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    EXPECT_FALSE(window->isConnecting());
    EXPECT_TRUE(direct->findChild<QLabel*>("lblNote")->isVisible());

    QTest::keyClicks(server, "/live");
    // Cleared first, or the new key would be added to the old one.
    key->clear();
    QTest::keyClicks(key, Key);
    QTest::mouseClick(direct->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    ASSERT_TRUE(EventWait::spinUntil([&] { return window->isLive(); }, TestEnv::scaledMs(60000)))
        << window->statusLabel()->text().toStdString();
    ASSERT_TRUE(EventWait::spinUntil([&] { return !direct->isVisible(); }, TestEnv::scaledMs(5000)));
    bool online = false;
    // Other tray messages may come before or after this one, so the whole list is searched.
    for (const auto& tray : seam.trays)
        online = online || tray.title == "You're online";
    EXPECT_TRUE(online);

    EXPECT_EQ(readStoredKey(), Key);
    // The raw file is read, not a single setting, so a key saved under another name would be found
    // too.
    QFile ini(SettingsManager::globalSettingsFilePath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray file = ini.readAll();
    EXPECT_FALSE(file.contains(Key.toUtf8()));
    EXPECT_FALSE(file.contains("old-key-from-file"));
    // Shows that the address was saved in this very file, which gives the two absences above their
    // meaning.
    EXPECT_TRUE(file.contains("server_url"));
    for (const QString& line : log.lines()) {
        ASSERT_FALSE(line.contains(Key)) << line.toStdString();
    }

    // Some seconds on air leave nginx something to record.
    EventWait::spin(3000);
    // While live, the same call that starts a stream stops it.
    window->onAirTriggered();
    EXPECT_FALSE(window->isLive());
    // The recording is looked up by the typed key, so finding it shows that the key was used as
    // the stream name.
    EXPECT_FALSE(nginx.waitForRecording(Key, TestEnv::scaledMs(20000)).isEmpty());
}
