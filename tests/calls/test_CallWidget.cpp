// One call room against the test relay: its states, the signalling messages
// on the wire, the call server setting, a failing socket and certificates.
// The room's call client records what the room hands it.
#include "calls/CallSource.h"
#include "calls/CallWidget.h"
#include "core/SettingsManager.h"
#include "sceneui/SceneUiShell.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingCallClient.h"
#include "tests/support/SignallingRelay.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

constexpr int kWaitMs = 10000;

void setCallServer(const QString& address)
{
    SettingsManager settings("Calls");
    settings.setValue("CallServer", address);
}

QString compact(const QJsonObject& obj)
{
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

class CallRoom : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SettingsManager::setGlobalSettingsFilePath(TestEnv::home() + "/mixer.ini");
        ASSERT_TRUE(relay.listen());
        setCallServer(relay.serverUrl());
        room.reset(new CallWidget(1, "B", &client, nullptr));
        states.reset(new QSignalSpy(room.get(), &CallWidget::stateChanged));
    }

    QList<int> seenStates() const
    {
        QList<int> list;
        for (const QList<QVariant>& args : *states)
            list << args.at(0).toInt();
        return list;
    }

    bool waitState(int state) { return EventWait::spinUntil([&] { return room->state() == state; }, kWaitMs); }
    bool waitRoomTexts(int count)
    {
        return EventWait::spinUntil([&] { return relay.roomTexts().size() >= count; }, kWaitMs);
    }
    QString key() const { return QUrlQuery(QUrl(room->getRoomURL())).queryItemValue("room_key"); }

    // Joins and waits for the join message.
    void join()
    {
        room->startCall();
        ASSERT_TRUE(waitState(CallWidget::Waiting));
        ASSERT_TRUE(waitRoomTexts(1));
    }

    SignallingRelay relay;
    RecordingCallClient client;
    std::unique_ptr<CallWidget> room;
    std::unique_ptr<QSignalSpy> states;
};

} // namespace

TEST_F(CallRoom, TitleRoomKeyAndGuestLink)
{
    EXPECT_EQ(QString("Room B"), room->title());
    EXPECT_EQ(1, room->index());
    EXPECT_TRUE(room->getRoomURL().isEmpty()) << "no room key before the first connection";
    join();
    const QString k = key();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(k).hasMatch())
        << k.toStdString();
    EXPECT_EQ(QString("http://127.0.0.1:%1/v2.html?room_key=%2&title=Room%20B").arg(relay.port()).arg(k),
              room->getRoomURL());
    // "copy invite link": the link on the clipboard and a passing notice.
    QStringList notices;
    SceneUiShell::Calls shell;
    shell.notify = [&](const QString& title, const QString& text) { notices << title << text; };
    SceneUiShell::install(shell);
    room->findChild<QPushButton*>("copyBtn")->click();
    SceneUiShell::install(SceneUiShell::Calls());
    EXPECT_EQ(room->getRoomURL(), QApplication::clipboard()->text(QClipboard::Clipboard));
    EXPECT_EQ((QStringList{"Copied", "Invite URL pushed to clipboard. Send it to guest."}), notices);

    // A secure call server gives a secure guest link.
    setCallServer("wss://calls.example.net:8443");
    EXPECT_EQ(QString("https://calls.example.net:8443/v2.html?room_key=%1&title=Room%20B").arg(k), room->getRoomURL());
}

TEST_F(CallRoom, StatesFollowTheRoomTable)
{
    CallSource source(1, "B", &client);
    room->attachCallSource(&source);
    EXPECT_EQ(CallWidget::Idle, room->state());

    room->startCall();
    EXPECT_EQ(CallWidget::Connecting, room->state());
    EXPECT_EQ(QString("Connecting to meeting server..."), room->statusText());
    EXPECT_EQ(0, room->currentPage());
    ASSERT_TRUE(waitState(CallWidget::Waiting));
    EXPECT_EQ(1, room->currentPage());
    ASSERT_TRUE(waitRoomTexts(1));
    const QString k = key();
    EXPECT_EQ("{\"room_key\":\"" + k + "\"}", relay.roomTexts().at(0));

    // Waiting, then in conversation: choosing the room again opens nothing.
    room->startCall();
    client.reportState(3);
    client.reportState(0);
    ASSERT_TRUE(waitState(CallWidget::InConversation));
    EXPECT_TRUE(source.callActive);
    EXPECT_EQ(1, client.captureSetups);
    room->startCall();
    for (int other : {1, 2, 3, 4, 5})
        client.reportState(other);
    EventWait::spin(200);
    EXPECT_EQ(CallWidget::InConversation, room->state());
    EXPECT_EQ(1, relay.rooms());
    EXPECT_EQ(1, relay.roomTexts().size());

    // "End call": the peer connection and the socket close, the stub shows.
    std::vector<unsigned char> guest(size_t(320) * 240 * 4, 90);
    ASSERT_TRUE(client.deliverPicture(guest.data(), 320, 240));
    EXPECT_EQ(320, source.width);
    room->cancelConversation();
    EXPECT_EQ(CallWidget::Idle, room->state());
    EXPECT_EQ(1, client.cancels);
    EXPECT_EQ(CallSource::kStubWidth, source.width);
    EXPECT_TRUE(EventWait::spinUntil([&] { return relay.rooms() == 0; }, kWaitMs));
    // A stable report still on its way does not reopen the room.
    client.reportState(0);
    EventWait::spin(200);
    EXPECT_EQ(CallWidget::Idle, room->state());

    // "Re-call": a new connection under the same key.
    room->findChild<QPushButton*>("cmdRecall")->click();
    ASSERT_TRUE(waitState(CallWidget::Waiting));
    ASSERT_TRUE(waitRoomTexts(2));
    EXPECT_EQ(relay.roomTexts().at(0), relay.roomTexts().at(1));
    EXPECT_EQ(k, key());
    EXPECT_EQ((QList<int>{1, 2, 3, 0, 1, 2}), seenStates());
    source.shutdown();
}

TEST_F(CallRoom, OutgoingMessagesAreThePartsJsonWithTheRoomKey)
{
    join();
    const QString k = key();
    // The client reports from its own threads.
    std::thread([&] {
        client.reportCandidate("0", 0, "candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host");
        client.reportAnswer("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n");
    }).join();
    ASSERT_TRUE(waitRoomTexts(3));
    EXPECT_EQ("{\"ice\":{\"candidate\":\"candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host\","
              "\"sdpMLineIndex\":0,\"sdpMid\":\"0\"},\"room_key\":\"" + k + "\"}",
              relay.roomTexts().at(1));
    EXPECT_EQ("{\"room_key\":\"" + k + "\",\"sdp\":{\"sdp\":\"v=0\\r\\no=- 1 2 IN IP4 127.0.0.1\\r\\n\",\"type\":\"answer\"}}",
              relay.roomTexts().at(2));

    // Whatever key a message carries, the room's own goes out.
    emit room->sendMessageToServer(QJsonObject{{"room_key", "someone-else"}, {"x", 1}});
    ASSERT_TRUE(waitRoomTexts(4));
    EXPECT_EQ(compact(QJsonObject{{"room_key", k}, {"x", 1}}), relay.roomTexts().at(3));

    // Without a socket nothing is sent and nothing breaks.
    room->cancelConversation();
    emit room->sendMessageToServer(QJsonObject{{"x", 2}});
    EventWait::spin(200);
    EXPECT_EQ(4, relay.roomTexts().size());
}

TEST_F(CallRoom, IncomingMessagesReachTheClientAsThePartReadsThem)
{
    join();
    const QString k = key();
    struct Case
    {
        const char* text;
        QStringList expected;
    } cases[] = {
        {R"({"sdp":{"type":"offer","sdp":"v=0 offer"}})", {"offer v=0 offer"}},
        {R"({"sdp":{"type":"answer","sdp":"v=0"}})", {}},
        {R"({"sdp":{"sdp":"v=0"}})", {}},
        {R"({"sdp":{"type":"Offer","sdp":"v=0"}})", {}},
        {R"({"sdp":"offer"})", {}},
        {R"({"ice":{"candidate":"c1","sdpMid":"0","sdpMLineIndex":1}})", {"candidate 0 1 c1"}},
        {R"({"ice":{"candidate":"c2","sdpMLineIndex":1}})", {}},
        {R"({"ice":{"candidate":"c3","sdpMid":"0","sdpMLineIndex":"1"}})", {"candidate 0 0 c3"}},
        {R"({"ice":{"candidate":"c4","sdpMid":"0","sdpMLineIndex":1.5}})", {"candidate 0 0 c4"}},
        {R"({"ice":{"candidate":5,"sdpMid":"0","sdpMLineIndex":2}})", {"candidate 0 2 "}},
        {R"({"sdp":{"type":"offer","sdp":"both"},"ice":{"candidate":"c5","sdpMid":"1","sdpMLineIndex":1}})",
         {"offer both", "candidate 1 1 c5"}},
        {"not json", {}},
        {"[1,2]", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A candidate after each case tells when the room has read it.
        const QString end = QString("end%1").arg(++n);
        const int before = client.received().size();
        relay.sendToRoom(k, QString::fromUtf8(c.text));
        relay.sendToRoom(k, QString(R"({"ice":{"candidate":"%1","sdpMid":"m","sdpMLineIndex":9}})").arg(end));
        ASSERT_TRUE(EventWait::spinUntil([&] { return client.received().contains("candidate m 9 " + end); }, kWaitMs));
        QStringList got = client.received().mid(before);
        got.removeAll("candidate m 9 " + end);
        EXPECT_EQ(c.expected, got) << c.text;
    }
}

TEST_F(CallRoom, AFailedSocketReturnsToIdleAndCallsAgainWithTheSameKey)
{
    // Refused: nothing listens on the port.
    const int closed = TestEnv::freePort();
    setCallServer(QString("ws://127.0.0.1:%1").arg(closed));
    room->startCall();
    ASSERT_TRUE(waitState(CallWidget::Idle));
    EXPECT_EQ(QString("Failed connect to meeting server, error: 0"), room->statusText());
    EXPECT_EQ(0, room->currentPage());

    // Chosen again, the room calls again under the key it made.
    setCallServer(relay.serverUrl());
    const QString firstKey = key();
    EXPECT_FALSE(firstKey.isEmpty());
    join();
    EXPECT_EQ(firstKey, key());

    // The server goes away while the room waits for a guest.
    relay.dropRooms();
    ASSERT_TRUE(waitState(CallWidget::Idle));
    EXPECT_EQ(QString("Failed connect to meeting server, error: 1"), room->statusText());
    room->startCall();
    ASSERT_TRUE(waitState(CallWidget::Waiting));
    ASSERT_TRUE(waitRoomTexts(2));
    EXPECT_EQ("{\"room_key\":\"" + firstKey + "\"}", relay.roomTexts().last());
    EXPECT_EQ((QList<int>{1, 0, 1, 2, 0, 1, 2}), seenStates());
}

TEST_F(CallRoom, OnlySecureOrLoopbackCallServersAreUsed)
{
    struct Case
    {
        const char* address;
        bool usable;
    } cases[] = {
        {"", false},
        {"ws://calls.example.net", false},
        {"http://127.0.0.1:9", false},
        {"https://calls.example.net", false},
        {"wss://user:secret@calls.example.net", false},
        {"wss://calls.example.net/?room_key=x", false},
        {"wss://calls.example.net", true},
        {"wss://calls.example.net:8443/", true},
        {"ws://127.0.0.1:9", true},
        {"ws://localhost:9", true},
    };
    for (const Case& c : cases) {
        setCallServer(c.address);
        QString why;
        EXPECT_EQ(c.usable, !CallWidget::callServer(&why).isEmpty()) << c.address;
        EXPECT_EQ(c.usable, why.isEmpty()) << c.address;
    }
    // An unusable server leaves the room idle with the reason in sight.
    setCallServer("ws://calls.example.net");
    room->startCall();
    EXPECT_EQ(CallWidget::Idle, room->state());
    EXPECT_EQ(QString("The call server must be a wss:// address"), room->statusText());
    EventWait::spin(200);
    EXPECT_EQ(0, relay.rooms());
}

TEST_F(CallRoom, CertificateErrorsAreNeverIgnored)
{
    QTemporaryDir dir;
    TestCertificates certs;
    QString error;
    ASSERT_TRUE(certs.make(dir.path(), &error)) << error.toStdString();

    auto serve = [&](const QString& certPath, const QString& keyPath, QWebSocketServer& server) {
        QFile c(certPath), k(keyPath);
        EXPECT_TRUE(c.open(QIODevice::ReadOnly) && k.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(c.readAll()));
        tls.setPrivateKey(QSslKey(k.readAll(), QSsl::Ec, QSsl::Pem));
        server.setSslConfiguration(tls);
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        setCallServer(QString("wss://127.0.0.1:%1").arg(server.serverPort()));
    };

    {
        QWebSocketServer untrusted("untrusted", QWebSocketServer::SecureMode);
        serve(certs.untrustedCertificatePath(), certs.untrustedKeyPath(), untrusted);
        room->startCall();
        ASSERT_TRUE(EventWait::spinUntil([&] { return room->state() == CallWidget::Idle && !seenStates().isEmpty(); },
                                         kWaitMs));
        EXPECT_EQ(QString("Failed connect to meeting server, error: 13"), room->statusText());
        EXPECT_FALSE(seenStates().contains(CallWidget::Waiting));
    }

    // With the authority trusted the same room connects.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.setCaCertificates(trusting.caCertificates() + certs.authority());
    QSslConfiguration::setDefaultConfiguration(trusting);
    QWebSocketServer trusted("trusted", QWebSocketServer::SecureMode);
    serve(certs.serverCertificatePath(), certs.serverKeyPath(), trusted);
    QWebSocket* peer = nullptr;
    QString joinText;
    QObject::connect(&trusted, &QWebSocketServer::newConnection, [&] {
        peer = trusted.nextPendingConnection();
        QObject::connect(peer, &QWebSocket::textMessageReceived, [&](const QString& t) { joinText = t; });
    });
    room->startCall();
    const bool joined = EventWait::spinUntil([&] { return !joinText.isEmpty(); }, kWaitMs);
    QSslConfiguration::setDefaultConfiguration(before);
    ASSERT_TRUE(joined);
    EXPECT_EQ(CallWidget::Waiting, room->state());
    EXPECT_EQ("{\"room_key\":\"" + key() + "\"}", joinText);
    room->cancelConversation();
    delete peer;
}

TEST_F(CallRoom, NoKeyDescriptionCandidateOrLinkInTheLog)
{
    LogCapture log;
    join();
    const QString k = key();
    const QString link = room->getRoomURL();
    std::thread([&] {
        client.reportCandidate("0", 0, "candidate:7 1 UDP 99 127.0.0.1 41234 typ host");
        client.reportAnswer("v=0\r\ns=secret-answer\r\n");
    }).join();
    relay.sendToRoom(k, R"({"sdp":{"type":"offer","sdp":"v=0 s=secret-offer"},"ice":{"candidate":"candidate:8 1 UDP 5 127.0.0.1 42345 typ host","sdpMid":"0","sdpMLineIndex":0}})");
    ASSERT_TRUE(waitRoomTexts(3));
    ASSERT_TRUE(EventWait::spinUntil([&] { return client.received().size() >= 2; }, kWaitMs));
    room->on_copyBtn_clicked();
    room->cancelConversation();
    const QStringList lines = log.lines();
    EXPECT_FALSE(lines.isEmpty());
    for (const QString& secret : {k, link, QString("secret-answer"), QString("secret-offer"), QString("41234"),
                                  QString("42345")})
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}
