// The update check: which documents name a newer version, which addresses
// are used, and the whole check against a local HTTPS server.
#include "app/SparkleAutoUpdater.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "platform/BundleValues.h"
#include "tests/support/EventWait.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestShellSeam.h"

#include <QDir>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Feeds documents straight to the parser and comparison, without a server or settings.
TEST(UpdateCheck, ANewerPlainVersionIsReported)
{
    struct Case
    {
        const char* document;
        const char* current;
        // Empty when the document must not lead to a report.
        const char* newer;
    };
    // Parts compare as numbers from the left: 1.10.0 beats 1.9.0 because 10 is above 9, and 1.0
    // equals 1.0.0 because a missing part counts as zero. The version must be a JSON string inside
    // an object, so the number 2 and the array give nothing.
    const Case cases[] = {
        {R"({"version": "1.2.0"})", "1.0.0", "1.2.0"},
        {R"({"version": "1.0.1"})", "1.0.0", "1.0.1"},
        {R"({"version": "2"})", "1.9.9", "2"},
        {R"({"version": "1.10.0"})", "1.9.0", "1.10.0"}, // numeric, not text order
        {R"({"version": " 1.3 "})", "1.2", "1.3"},
        {R"({"version": "1.0.0"})", "1.0.0", ""},       // the same
        {R"({"version": "1.0"})", "1.0.0", ""},         // the same, shorter
        {R"({"version": "0.9.9"})", "1.0.0", ""},       // older
        {R"({"version": "1.2.0-beta"})", "1.0.0", ""},  // not a plain version
        {R"({"version": "v2"})", "1.0.0", ""},
        {R"({"version": 2})", "1.0.0", ""},
        {R"({"other": "9.0"})", "1.0.0", ""},
        {R"(["9.0"])", "1.0.0", ""},
        {"9.0", "1.0.0", ""},
        {"", "1.0.0", ""},
    };
    // QString treats null and empty as equal, so either form of "nothing newer" passes.
    for (const Case& c : cases)
        EXPECT_EQ(SparkleAutoUpdater::newerVersion(c.document, c.current), QString(c.newer))
            << c.document << " against " << c.current;
}

TEST(UpdateCheck, OnlyHttpsAddressesAreUsed)
{
    // refusal gives an empty text for a usable address and a reason otherwise. QUrl lowers the
    // scheme's case, so HTTPS in capitals passes too.
    EXPECT_TRUE(SparkleAutoUpdater::refusal(QUrl("https://updates.example.org/zv/version.json")).isEmpty());
    EXPECT_TRUE(SparkleAutoUpdater::refusal(QUrl("HTTPS://127.0.0.1:8443/v")).isEmpty());
    for (const char* refused : {"", "http://updates.example.org/version.json", "file:///etc/passwd",
                                "ftp://example.org/v", "https://", "version.json"})
        EXPECT_FALSE(SparkleAutoUpdater::refusal(QUrl(refused)).isEmpty()) << refused;
}

// Fixture for whole checks over TLS: it makes certificates in a temporary directory, adds their
// authority to the process-wide defaults, and undoes that after each test.
class UpdateCheckServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(certs.make(dir.path(), &error)) << error.toStdString();
        // The old configuration is saved before the change so that TearDown can put it back. The
        // test authority is appended to the existing ones, and must be in place before a check
        // opens its connection.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        previous = conf;
        conf.setCaCertificates(conf.caCertificates() + certs.authority());
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    void TearDown() override
    {
        QSslConfiguration::setDefaultConfiguration(previous);
        // Clears the address, so a later check in this process does not call a server that is
        // gone.
        SettingsManager("Update").setValue("VersionURL", QString());
    }

    // Runs one check against `address`; returns what it reported.
    QString check(const QString& address)
    {
        SettingsManager("Update").setValue("VersionURL", address);
        SparkleAutoUpdater updater;
        // The spy is attached before the check starts, because a signal sent during
        // checkForUpdates itself would otherwise be missed.
        QSignalSpy done(&updater, &SparkleAutoUpdater::checked);
        updater.checkForUpdates();
        // Waits up to 30 seconds. ASSERT cannot be used in a function that returns a value, so a
        // timeout is recorded here and the next line still has to handle an empty spy.
        EXPECT_TRUE(EventWait::spinUntil([&] { return done.count() > 0; }, 30000)) << "the check never ended";
        return done.isEmpty() ? QString("<none>") : done.first().first().toString();
    }

    QTemporaryDir dir;
    TestCertificates certs;
    QSslConfiguration previous;
    TestShellSeam seam;
};

TEST_F(UpdateCheckServer, ANewerVersionOnTheServerBecomesATrayMessage)
{
    LocalHttpsServer server;
    ASSERT_TRUE(server.start(certs.serverCertificatePath(), certs.serverKeyPath()));
    server.setReply(200, R"({"version": "99.1"})");
    EXPECT_EQ(check(server.url("/zv/version.json")), "99.1");
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(server.lastRequestPath(), "/zv/version.json");
    // Stops the test on a wrong count, since the next lines index the first message.
    ASSERT_EQ(seam.trays.size(), 1);
    EXPECT_EQ(seam.trays[0].title, "Update available");
    EXPECT_TRUE(seam.trays[0].text.contains("99.1")) << seam.trays[0].text.toStdString();
}

TEST_F(UpdateCheckServer, NothingIsShownForTheSameVersionAnErrorOrAnOversizedDocument)
{
    LocalHttpsServer server;
    ASSERT_TRUE(server.start(certs.serverCertificatePath(), certs.serverKeyPath()));
    // The program's own version, so the document is valid but names nothing newer.
    server.setReply(200, QByteArray(R"({"version": ")") + ZV_BUNDLE_SHORT_VERSION + "\"}");
    EXPECT_EQ(check(server.url("/v")), "");
    // The body names a newer version, so only the 404 status can be the reason for the empty
    // result.
    server.setReply(404, R"({"version": "99.0"})");
    EXPECT_EQ(check(server.url("/v")), "");
    // The padding alone is 204800 bytes. The JSON is well formed and names 99.0, which leaves its
    // size as the reason to drop it.
    server.setReply(200, R"({"version": "99.0", "pad": ")" + QByteArray(200 * 1024, 'x') + "\"}");
    EXPECT_EQ(check(server.url("/v")), "");
    // All three requests arrived, so the empty results come from how the replies were judged.
    EXPECT_EQ(server.requests(), 3);
    EXPECT_TRUE(seam.trays.isEmpty());
}

TEST_F(UpdateCheckServer, AnUntrustedServerOrAPlainHttpAddressIsNotBelieved)
{
    LocalHttpsServer untrusted;
    ASSERT_TRUE(untrusted.start(certs.untrustedCertificatePath(), certs.untrustedKeyPath()));
    // Over an accepted connection this reply would be reported, so the empty result shows that the
    // certificate was turned down.
    untrusted.setReply(200, R"({"version": "99.0"})");
    EXPECT_EQ(check(untrusted.url("/v")), "");

    LocalHttpsServer server;
    ASSERT_TRUE(server.start(certs.serverCertificatePath(), certs.serverKeyPath()));
    server.setReply(200, R"({"version": "99.0"})");
    // Same host, port and path as the working address, with only the scheme changed; the count of
    // 0 shows that no request was served.
    QString plain = server.url("/v");
    plain.replace("https://", "http://");
    EXPECT_EQ(check(plain), "");
    EXPECT_EQ(server.requests(), 0);
    EXPECT_TRUE(seam.trays.isEmpty());
}

TEST_F(UpdateCheckServer, NoAddressNoCheck)
{
    EXPECT_EQ(check(QString()), "");
    EXPECT_TRUE(seam.trays.isEmpty());
}
