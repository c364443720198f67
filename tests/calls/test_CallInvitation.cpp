// Call invitations: the signed request as the invite service receives it
// (a local stand-in), the reply texts, invitations off without a signing
// text or a usable service address, and certificate checks.
#include "calls/CallInvitation.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "sceneui/SceneUiShell.h"
#include "tests/support/EventWait.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnv.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString kSecret = "test-signing-text-24chrs";
const QString kLink = "https://calls.test/v2.html?room_key=0f8fad5b-d9cb-469f-a165-70867728950e&title=Room%20A";

QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

class CallInvitationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
        SceneUiShell::Calls calls;
        calls.notify = [this](const QString& title, const QString& text) { notices << title + "|" + text; };
        SceneUiShell::install(calls);
        ASSERT_TRUE(server.start());
        configure(kSecret, server.url());
    }
    void TearDown() override
    {
        invitation.reset();
        SceneUiShell::install({});
        SettingsManager("Calls").setValue("InviteSigningText", QString());
        SettingsManager("Calls").setValue("InviteServiceRoot", QString());
    }

    void configure(const QString& secret, const QString& root)
    {
        SettingsManager("Calls").setValue("InviteSigningText", secret);
        SettingsManager("Calls").setValue("InviteServiceRoot", root);
    }
    // The room's invitation page, as the room makes it.
    void makePage()
    {
        invitation = std::make_unique<CallInvitation>(&contact, &send, &note, [] { return kLink; }, nullptr);
    }
    // Sends to `contact` and waits for the reply's notice.
    bool sendAndWait(const QString& to)
    {
        contact.setText(to);
        const int before = notices.size();
        invitation->sendInvite();
        return EventWait::spinUntil([&] { return notices.size() > before; }, TestEnv::scaledMs(10000));
    }

    LocalHttpServer server;
    QLineEdit contact;
    QPushButton send{">>"};
    QLabel note{"Send invite link"};
    std::unique_ptr<CallInvitation> invitation;
    QStringList notices;
};

TEST(CallInvitationSignature, IsTheMd5OfLinkSigningTextAndTime)
{
    struct Case
    {
        long long ts;
        QString link;
        QString secret;
        const char* expected; // worked out with another MD5 tool
    };
    const Case cases[] = {
        {123, "L", "S", "6a9c409abe53cf48f48a896c08a7d3c4"},
        {1797000000123LL, kLink, "0123456789abcdefghijklmn", "bffa0e2136f7f5f124e43892a4a635bd"},
        // Non-ASCII text signs as UTF-8; ts 0 is the one digit "0".
        {0, QString::fromUtf8("https://calls.example/v2.html?title=G\xc3\xa4st \xc3\x9c"), "S",
         "d21bcaa6b623c089259cd36e7368381d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallInvitation::sigLink(c.ts, c.link, c.secret).toStdString(), c.expected) << c.ts;
}

TEST(CallInvitationReplies, OnlyExactlyOkIsSuccess)
{
    const struct
    {
        QByteArray body;
        bool ok;
    } cases[] = {
        {"OK", true},
        {QByteArray("OK\0trailing", 11), true}, // taken up to the first zero byte
        {"OK\n", false},
        {"ok", false},
        {" OK", false},
        {"", false},
        {QByteArray("\0OK", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CallInvitation::isSuccessReply(c.body), c.ok) << c.body.toHex().constData();
}

TEST(CallInvitationAddress, OnlyHttpsOrLoopbackServicesAreUsed)
{
    const struct
    {
        const char* root;
        const char* url; // empty: refused
    } cases[] = {
        {"https://invite.example", "https://invite.example/api/send_invites"},
        {"https://invite.example/base/", "https://invite.example/base/api/send_invites"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/send_invites"},
        {"http://localhost:9", "http://localhost:9/api/send_invites"},
        {"http://[::1]:9", "http://[::1]:9/api/send_invites"},
        {"http://invite.example", ""},
        {"http://10.0.0.1", ""},
        {"ftp://invite.example", ""},
        {"https://user:pw@invite.example", ""},
        {"https://invite.example/?a=b", ""},
        {"invite.example", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CallInvitation::sendUrl(c.root).toString().toStdString(), c.url) << c.root;
}

TEST_F(CallInvitationTest, PostsTheSignedRequestAndNamesTheContactAsItIsThen)
{
    server.setHandler([](const QUrl&) { return LocalHttpServer::Reply{200, "OK", "text/plain", 300}; });
    makePage();
    ASSERT_TRUE(invitation->isOn());
    LogCapture log;

    const QString typed = "  guest@example.org ";
    contact.setText(typed);
    const long long before = QDateTime::currentMSecsSinceEpoch();
    invitation->sendInvite();
    const long long after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_FALSE(send.isEnabled()) << "the button waits for the reply";
    invitation->sendInvite(); // a second request cannot start meanwhile
    // The operator edits the contact while the request is under way.
    contact.setText("+15550100");
    ASSERT_TRUE(EventWait::spinUntil([&] { return !notices.isEmpty(); }, TestEnv::scaledMs(10000)));
    EXPECT_TRUE(send.isEnabled());
    EXPECT_EQ(notices, QStringList{"Send invite|Successfull send to +15550100"});

    ASSERT_EQ(server.requests().size(), 1);
    const LocalHttpServer::Request r = server.requests().first();
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.target.path(), "/api/send_invites");
    EXPECT_EQ(r.contentType, QByteArray("application/json"));

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.body.constData();
    EXPECT_EQ(doc.object().keys(), QStringList{"items"});
    const QJsonArray items = doc.object()["items"].toArray();
    ASSERT_EQ(items.size(), 1);
    const QJsonObject item = items[0].toObject();
    EXPECT_EQ(item.keys(), (QStringList{"contact", "link", "sig", "ts", "ver"}));
    EXPECT_TRUE(item["ver"].isDouble());
    EXPECT_EQ(item["ver"].toInt(), 1001);
    EXPECT_EQ(item["contact"].toString(), typed) << "sent as typed, not trimmed";
    EXPECT_EQ(item["link"].toString(), kLink);
    const long long ts = item["ts"].toVariant().toLongLong();
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, after);
    // The same ts is in the signature, written as plain digits in the body.
    EXPECT_EQ(item["sig"].toString(), md5Hex(kLink + kSecret + QString::number(ts)));
    EXPECT_TRUE(r.body.contains("\"ts\": " + QByteArray::number(ts) + ",")) << r.body.constData();
    EXPECT_EQ(r.body, QJsonDocument(doc).toJson(QJsonDocument::Indented)) << "indented JSON";

    // Nothing that reaches the guest or signs the request is logged.
    for (const QString& line : log.lines()) {
        for (const QString& secret : {typed.trimmed(), QString("+15550100"), kLink, QString("0f8fad5b"), kSecret,
                                      item["sig"].toString()})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
    EXPECT_EQ(log.linesStartingWith("SEND INVITE").size(), 1);
}

TEST_F(CallInvitationTest, AnyReplyButOkShowsTheErrorAndFreesTheButton)
{
    const struct
    {
        int status;
        QByteArray body;
        bool ok;
    } cases[] = {
        {200, "OK", true},           {200, "OK\n", false}, {200, "ok", false},
        {200, "Invalid sig", false}, {500, "OK", false},   {404, "", false},
    };
    makePage();
    for (const auto& c : cases) {
        notices.clear();
        server.setHandler([&](const QUrl&) { return LocalHttpServer::Reply{c.status, c.body, "text/plain", 0}; });
        ASSERT_TRUE(sendAndWait("guest@example.org")) << c.status << " " << c.body.constData();
        EXPECT_EQ(notices.first(), c.ok ? QString("Send invite|Successfull send to guest@example.org")
                                        : QString("Error send invite|We can't send invite. Please check contact."))
            << c.status << " " << c.body.toHex().constData();
        EXPECT_TRUE(send.isEnabled());
        EXPECT_FALSE(invitation->isSending());
    }
}

TEST_F(CallInvitationTest, EmptyContactSendsAndShowsNothing)
{
    server.setHandler([](const QUrl&) { return LocalHttpServer::Reply{200, "OK", "text/plain", 0}; });
    makePage();
    contact.clear();
    invitation->sendInvite();
    EventWait::spin(200);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(send.isEnabled());
}

TEST_F(CallInvitationTest, WithoutSigningTextOrUsableServiceTheyAreOffAndThePageSaysSo)
{
    const struct
    {
        QString secret;
        QString root;
        const char* says;
    } cases[] = {
        {QString(), server.url(), "no invite signing text"},
        {kSecret, QString(), "no usable invite service"},
        {kSecret, "http://invite.example", "no usable invite service"},
    };
    for (const auto& c : cases) {
        configure(c.secret, c.root);
        note.setText("Send invite link"); // a fresh room's page
        makePage();
        EXPECT_FALSE(invitation->isOn());
        EXPECT_TRUE(note.text().startsWith("Invitations are off")) << note.text().toStdString();
        EXPECT_TRUE(note.text().contains(c.says)) << note.text().toStdString();
        EXPECT_FALSE(send.isEnabled());
        EXPECT_FALSE(contact.isEnabled());
        contact.setText("guest@example.org");
        invitation->sendInvite();
    }
    EventWait::spin(200);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(notices.isEmpty());

    // Set later, the page turns on and keeps its own text.
    configure(kSecret, server.url());
    invitation->refresh();
    EXPECT_TRUE(invitation->isOn());
    EXPECT_EQ(note.text(), "Send invite link");
    EXPECT_TRUE(send.isEnabled());
    EXPECT_TRUE(contact.isEnabled());
}

TEST_F(CallInvitationTest, AServiceThatIsNotThereIsAnError)
{
    configure(kSecret, QString("http://127.0.0.1:%1").arg(TestEnv::freePort()));
    makePage();
    ASSERT_TRUE(sendAndWait("guest@example.org"));
    EXPECT_EQ(notices, QStringList{"Error send invite|We can't send invite. Please check contact."});
    EXPECT_TRUE(send.isEnabled());
}

TEST_F(CallInvitationTest, CertificateErrorsAreNeverIgnored)
{
    QTemporaryDir dir;
    TestCertificates certificates;
    QString why;
    ASSERT_TRUE(certificates.make(dir.path(), &why)) << why.toStdString();
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.setCaCertificates(saved.caCertificates() + certificates.authority());
    QSslConfiguration::setDefaultConfiguration(trusting);

    LocalHttpsServer trusted;
    ASSERT_TRUE(trusted.start(certificates.serverCertificatePath(), certificates.serverKeyPath()));
    trusted.setReply(200, "OK", "text/plain");
    LocalHttpsServer untrusted;
    ASSERT_TRUE(untrusted.start(certificates.untrustedCertificatePath(), certificates.untrustedKeyPath()));
    untrusted.setReply(200, "OK", "text/plain");

    configure(kSecret, trusted.url(QString()));
    makePage();
    ASSERT_TRUE(sendAndWait("guest@example.org"));
    EXPECT_EQ(notices.last(), "Send invite|Successfull send to guest@example.org");
    EXPECT_EQ(trusted.lastRequestPath(), QByteArray("/api/send_invites"));

    configure(kSecret, untrusted.url(QString()));
    invitation->refresh();
    ASSERT_TRUE(sendAndWait("guest@example.org"));
    EXPECT_EQ(notices.last(), "Error send invite|We can't send invite. Please check contact.");
    EXPECT_EQ(untrusted.requests(), 0) << "nothing is sent past a refused certificate";
    QSslConfiguration::setDefaultConfiguration(saved);
}

} // namespace
