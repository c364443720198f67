// The loopback bridge with real WebSocket clients: the command protocol, the
// origin check, "start" only while a go-live waits for a page, and what the
// stream settings of "start" become.
#include "live/LiveStreamWSServer.h"
#include "live/ServicePages.h"
#include "live/StreamSettings.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QString kPageOrigin = "http://127.0.0.1:8765";

// A client as a browser page would be: it sends its page's origin.
struct Client
{
    explicit Client(const QString& origin = kPageOrigin) : socket(origin)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& m) { received << m; });
    }
    bool open(quint16 port)
    {
        socket.open(QUrl(QString("ws://127.0.0.1:%1").arg(port)));
        EventWait::spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState ||
                                             socket.state() == QAbstractSocket::UnconnectedState; },
                             TestEnv::scaledMs(5000));
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const QJsonObject& o) { socket.sendTextMessage(QJsonDocument(o).toJson(QJsonDocument::Compact)); }
    bool waitReply(int count = 1)
    {
        return EventWait::spinUntil([&] { return received.size() >= count; }, TestEnv::scaledMs(5000));
    }
    QWebSocket socket;
    QStringList received;
};

// A client written by hand on a bare TCP socket: the handshake with the
// page's origin, then whatever frames the test writes.
struct RawClient
{
    bool open(quint16 port, const QString& origin = kPageOrigin)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(TestEnv::scaledMs(5000)))
            return false;
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " +
                     origin.toLatin1() + "\r\n\r\n");
        EventWait::spinUntil([&] {
            received += socket.readAll();
            return received.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
        }, TestEnv::scaledMs(5000));
        return received.startsWith("HTTP/1.1 101");
    }
    // The head of one masked text frame announcing `length` bytes.
    static QByteArray frameHead(quint64 length)
    {
        QByteArray h;
        h.append(char(0x81));
        h.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            h.append(char((length >> shift) & 0xff));
        h.append(QByteArray(4, '\0')); // a zero mask leaves the payload as it is
        return h;
    }
    // True when the server closed the connection (or sent its close frame
    // with `code`).
    bool waitClosedWith(quint16 code)
    {
        const QByteArray closeFrame = QByteArray("\x88\x02", 2) + char(code >> 8) + char(code & 0xff);
        EventWait::spinUntil([&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState || received.contains(closeFrame);
        }, TestEnv::scaledMs(10000));
        return received.contains(closeFrame) || socket.state() == QAbstractSocket::UnconnectedState;
    }
    QTcpSocket socket;
    QByteArray received;
};

QJsonObject startMessage(const QString& server, const QString& bitrate = "2500", const QString& size = "1280x720")
{
    QJsonObject o;
    o["command"] = "start";
    o["server_url"] = server;
    o["app_name"] = "live";
    o["stream_name"] = "k3y-s3cr3t";
    o["bitrate"] = bitrate;
    o["size"] = size;
    o["live_id"] = "NONE";
    o["token"] = "t0k3n-s3cr3t";
    return o;
}

}

class LiveBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.setAllowedOrigins({kPageOrigin + "/direct_zv.html"});
        ASSERT_TRUE(server.start(0));
        ASSERT_NE(server.serverPort(), 0);
    }
    LiveStreamWSServer server;
};

TEST_F(LiveBridge, CheckIsAnsweredWithTheStatusTextOnlyToTheAskingClient)
{
    Client a, b;
    ASSERT_TRUE(a.open(server.serverPort()));
    ASSERT_TRUE(b.open(server.serverPort()));
    // Before any start there is no session: an empty text.
    a.send({{"command", "check"}});
    ASSERT_TRUE(a.waitReply());
    EXPECT_EQ(a.received, QStringList({""}));

    server.setStatusSource([] { return QString("OK"); });
    b.send({{"command", "check"}});
    ASSERT_TRUE(b.waitReply());
    EXPECT_EQ(b.received, QStringList({"OK"}));
    EventWait::spin(100);
    EXPECT_EQ(a.received.size(), 1);
}

TEST_F(LiveBridge, StartWhilePendingReachesTheWindowWithoutTheCommandAndOnlyOnce)
{
    QSignalSpy starts(&server, &LiveStreamWSServer::startStream);
    QSignalSpy stops(&server, &LiveStreamWSServer::stopStream);
    LogCapture log;
    Client client;
    ASSERT_TRUE(client.open(server.serverPort()));
    server.setStartPending(true);
    client.send(startMessage("rtmps://ingest.example:443"));
    ASSERT_TRUE(EventWait::spinUntil([&] { return starts.size() == 1; }, TestEnv::scaledMs(5000)));
    const QJsonObject got = starts.at(0).at(0).toJsonObject();
    EXPECT_FALSE(got.contains("command"));
    EXPECT_EQ(got.value("stream_name").toString(), "k3y-s3cr3t");
    EXPECT_FALSE(server.isStartPending());

    // A second start (a page sending twice, or another page) finds nothing pending.
    client.send(startMessage("rtmp://elsewhere.example"));
    client.send({{"command", "stop"}});
    ASSERT_TRUE(EventWait::spinUntil([&] { return stops.size() == 1; }, TestEnv::scaledMs(5000)));
    EXPECT_EQ(starts.size(), 1);
    EXPECT_EQ(log.linesStartingWith("WS START REFUSED").size(), 1);
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains("s3cr3t")) << line.toStdString();
    }
}

TEST_F(LiveBridge, StartWithoutAPendingGoLiveIsRefused)
{
    QSignalSpy starts(&server, &LiveStreamWSServer::startStream);
    Client client;
    ASSERT_TRUE(client.open(server.serverPort()));
    client.send(startMessage("rtmp://127.0.0.1:1935"));
    client.send({{"command", "check"}});
    ASSERT_TRUE(client.waitReply());
    EXPECT_EQ(starts.size(), 0);
}

TEST_F(LiveBridge, ClientsOfOtherOriginsOrWithoutOneCannotConnect)
{
    for (const QString& origin : {QString("http://127.0.0.1:9999"), QString("https://127.0.0.1:8765"),
                                  QString("http://evil.example"), QString()}) {
        Client client(origin);
        EXPECT_FALSE(client.open(server.serverPort())) << origin.toStdString();
    }
    // With no page configured at all, nobody gets in.
    server.setAllowedOrigins({});
    Client client;
    EXPECT_FALSE(client.open(server.serverPort()));
}

TEST_F(LiveBridge, MalformedMessagesAreIgnoredAndTheConnectionStays)
{
    QSignalSpy starts(&server, &LiveStreamWSServer::startStream);
    server.setStartPending(true);
    Client client;
    ASSERT_TRUE(client.open(server.serverPort()));
    client.socket.sendTextMessage("not json at all");
    client.socket.sendTextMessage("[\"start\"]");
    client.socket.sendTextMessage("{\"command\": 5}");
    client.socket.sendTextMessage("{\"command\": \"Start\", \"server_url\": \"rtmp://x\"}");
    client.socket.sendBinaryMessage(QJsonDocument(startMessage("rtmp://x")).toJson());
    client.send({{"command", "check"}});
    ASSERT_TRUE(client.waitReply());
    EXPECT_EQ(starts.size(), 0);
    EXPECT_TRUE(server.isStartPending());
    EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
}

TEST_F(LiveBridge, TheServerKeepsItsPortAndOutlivesItsClients)
{
    const quint16 port = server.serverPort();
    EXPECT_TRUE(server.start(0));
    EXPECT_EQ(server.serverPort(), port);
    {
        auto client = std::make_unique<Client>();
        ASSERT_TRUE(client->open(port));
        client->socket.close();
        EventWait::spinUntil([&] { return client->socket.state() == QAbstractSocket::UnconnectedState; },
                             TestEnv::scaledMs(5000));
        EXPECT_EQ(client->socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    }
    Client again;
    EXPECT_TRUE(again.open(port));
}

// Messages past the bound close their connection before the rest is read;
// below it they are handled and other clients go on.
TEST_F(LiveBridge, MessagesPastTheBoundCloseTheirConnection)
{
    QSignalSpy starts(&server, &LiveStreamWSServer::startStream);
    LogCapture log;

    // A frame that announces 300 MiB: closed on its head, not after the payload.
    RawClient huge;
    ASSERT_TRUE(huge.open(server.serverPort()));
    huge.socket.write(RawClient::frameHead(300ull << 20) + QByteArray(4096, 'x'));
    EXPECT_TRUE(huge.waitClosedWith(QWebSocketProtocol::CloseCodeTooMuchData)) << huge.received.toHex().constData();

    struct Case
    {
        const char* what;
        int frameBytes; // the client's frame size: several frames make one message
        int messageBytes;
        bool closed;
    } cases[] = {
        {"one frame just past the bound", 1 << 20, int(WSServerBase::kMaxMessageBytes) + 1, true},
        {"fragments of 16 KiB adding up past it", 16 * 1024, 4 * int(WSServerBase::kMaxMessageBytes), true},
        {"a start of 60 KiB", 16 * 1024, 60 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setStartPending(true);
        Client client;
        client.socket.setOutgoingFrameSize(quint64(c.frameBytes));
        ASSERT_TRUE(client.open(server.serverPort()));
        bool closed = false;
        QObject::connect(&client.socket, &QWebSocket::disconnected, [&] { closed = true; });
        QJsonObject start = startMessage("rtmp://127.0.0.1:1935");
        // "live" gives way to as many letters as make the message that long.
        const int rest = int(QJsonDocument(start).toJson(QJsonDocument::Compact).size()) - 4;
        start["app_name"] = QString(c.messageBytes - rest, 'a');
        client.send(start);
        if (c.closed) {
            // Closed with 1009; the code itself may be lost when the server
            // hangs up on bytes it did not read.
            ASSERT_TRUE(EventWait::spinUntil([&] { return closed; }, TestEnv::scaledMs(10000)));
            EXPECT_EQ(starts.size(), 0);
        } else {
            ASSERT_TRUE(EventWait::spinUntil([&] { return starts.size() == 1; }, TestEnv::scaledMs(10000)));
            EXPECT_FALSE(closed);
        }
    }
    Client other;
    ASSERT_TRUE(other.open(server.serverPort()));
    other.send({{"command", "check"}});
    EXPECT_TRUE(other.waitReply());
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("s3cr3t")) << line.toStdString();
}

// After Live the wait for "start" ends when the page that connected goes
// away, or at the wait limit; a "start" after that is refused.
TEST_F(LiveBridge, TheWaitForStartEndsWithThePageOrAtItsLimit)
{
    QSignalSpy starts(&server, &LiveStreamWSServer::startStream);
    QSignalSpy ended(&server, &LiveStreamWSServer::startWaitEnded);
    LogCapture log;

    // An old page, open from before: its going changes nothing.
    auto old = std::make_unique<Client>();
    ASSERT_TRUE(old->open(server.serverPort()));
    server.setStartPending(true);
    auto page = std::make_unique<Client>();
    ASSERT_TRUE(page->open(server.serverPort()));
    auto second = std::make_unique<Client>();
    ASSERT_TRUE(second->open(server.serverPort()));
    old.reset();
    second.reset();
    EventWait::spin(200);
    EXPECT_TRUE(server.isStartPending());
    page.reset();
    ASSERT_TRUE(EventWait::spinUntil([&] { return !server.isStartPending(); }, TestEnv::scaledMs(5000)));
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(log.linesStartingWith("WS START WAIT ENDED: the page closed").size(), 1);

    // Whoever comes later cannot start.
    Client late;
    ASSERT_TRUE(late.open(server.serverPort()));
    late.send(startMessage("rtmp://203.0.113.5:1935"));
    late.send({{"command", "check"}});
    ASSERT_TRUE(late.waitReply());
    EXPECT_EQ(starts.size(), 0);

    // A page that never comes: the wait ends at its limit.
    server.setStartWaitLimit(TestEnv::scaledMs(300));
    server.setStartPending(true);
    ASSERT_TRUE(EventWait::spinUntil([&] { return !server.isStartPending(); }, TestEnv::scaledMs(10000)));
    EXPECT_EQ(ended.size(), 2);
    late.send(startMessage("rtmp://203.0.113.5:1935"));
    late.send({{"command", "check"}});
    ASSERT_TRUE(late.waitReply(2));
    EXPECT_EQ(starts.size(), 0);

    // A new Live press waits afresh, and a start in time is taken.
    server.setStartWaitLimit(LiveStreamWSServer::kStartWaitMs);
    server.setStartPending(true);
    late.send(startMessage("rtmp://127.0.0.1:1935"));
    ASSERT_TRUE(EventWait::spinUntil([&] { return starts.size() == 1; }, TestEnv::scaledMs(5000)));
    EXPECT_EQ(ended.size(), 2);
}

// Only the connection whose "start" began the stream may stop it, and only
// while that stream lasts.
TEST_F(LiveBridge, OnlyThePageThatStartedMayStop)
{
    QSignalSpy stops(&server, &LiveStreamWSServer::stopStream);
    LogCapture log;
    Client starter, other;
    ASSERT_TRUE(starter.open(server.serverPort()));
    ASSERT_TRUE(other.open(server.serverPort()));
    auto settle = [](Client& c, int replies) {
        c.send({{"command", "check"}});
        return c.waitReply(replies);
    };

    // No stream yet: nobody's stop counts.
    other.send({{"command", "stop"}});
    ASSERT_TRUE(settle(other, 1));
    EXPECT_EQ(stops.size(), 0);

    server.setStartPending(true);
    starter.send(startMessage("rtmp://127.0.0.1:1935"));
    other.send({{"command", "stop"}});
    ASSERT_TRUE(settle(other, 2));
    EXPECT_EQ(stops.size(), 0);
    EXPECT_EQ(log.linesStartingWith("WS STOP REFUSED").size(), 2);
    starter.send({{"command", "stop"}});
    ASSERT_TRUE(EventWait::spinUntil([&] { return stops.size() == 1; }, TestEnv::scaledMs(5000)));

    // Once the stream ended elsewhere (the Live button), its page's stop is
    // no longer taken: it would end whatever runs next.
    server.streamEnded();
    starter.send({{"command", "stop"}});
    ASSERT_TRUE(settle(starter, 1));
    EXPECT_EQ(stops.size(), 1);
}

TEST(StreamSettingsTest, StartMembersBecomeTheEngineArguments)
{
    struct Case
    {
        QJsonObject in;
        int audio;
        bool ssl;
        QString host;
        int port, width, height, video;
    };
    auto obj = [](QJsonValue server, QJsonValue bitrate, QJsonValue size) {
        QJsonObject o;
        o["server_url"] = server;
        o["bitrate"] = bitrate;
        o["size"] = size;
        return o;
    };
    const Case cases[] = {
        {obj("rtmps://live.example.com:443", "4000", "1920x1080"), 128, true, "live.example.com", 443, 1920, 1080, 3911},
        {obj("rtmp://live.example.com", "800", "1280x720"), 128, false, "live.example.com", 1935, 1280, 720, 711},
        {obj("rtmp://h:1935", "200", "640x360"), 128, false, "h", 1935, 640, 360, 128},
        {obj("rtmp://h:1935", "100", "640x360"), 128, false, "h", 1935, 640, 360, 128},
        {obj("rtmp://h:1935", "900", "640x360"), 512, false, "h", 1935, 640, 360, 542},
        // A port followed by a path is not a whole number.
        {obj("rtmps://h:443/app", "1000", "640x360"), 128, true, "h", 0, 640, 360, 911},
        // A number instead of text reads as 0; so does a size without its height.
        {obj("rtmp://h", 800, "640"), 128, false, "h", 1935, 640, 0, 128},
        {obj(QJsonValue(), "abc", "wxh"), 128, false, "", 1935, 0, 0, 128},
    };
    for (const Case& c : cases) {
        const StreamSettings s = StreamSettings::fromJson(c.in, c.audio);
        const std::string what = QJsonDocument(c.in).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_EQ(s.ssl, c.ssl) << what;
        EXPECT_EQ(s.host, c.host) << what;
        EXPECT_EQ(s.port, c.port) << what;
        EXPECT_EQ(s.width, c.width) << what;
        EXPECT_EQ(s.height, c.height) << what;
        EXPECT_EQ(s.videoKbps, c.video) << what;
        EXPECT_EQ(s.audioKbps, c.audio) << what;
    }
    const StreamSettings s = StreamSettings::fromJson(startMessage("rtmp://h"), 128);
    EXPECT_FALSE(s.describe().contains("s3cr3t"));
}

TEST(ServicePagesTest, PageAddressesAndOriginsComeFromTheSettings)
{
    SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
    QFile::remove(SettingsManager::globalSettingsFilePath());
    EXPECT_EQ(ServicePages::pageAddress(ServicePages::RTMPServer, 4321, "1.2", false), QString());
    EXPECT_TRUE(ServicePages::origins().isEmpty());
    EXPECT_FALSE(ServicePages::isConfigured(ServicePages::RTMPServer));
    EXPECT_TRUE(ServicePages::isConfigured(ServicePages::Direct));

    SettingsManager settings("ServicePages");
    settings.setValue("RTMPServerPage", "http://pages.example:8080/zv/direct_zv.html");
    settings.setValue("FacebookAppId", "12345");
    settings.setValue("FacebookControlPage", "https://cloud.example/fbcontrol_v33.html");
    EXPECT_EQ(ServicePages::pageAddress(ServicePages::RTMPServer, 4321, "1.2", false),
              "http://pages.example:8080/zv/direct_zv.html?local_port=4321&bnv=1.2");
    const QUrl fb(ServicePages::pageAddress(ServicePages::Facebook, 4321, "1.2", true));
    EXPECT_EQ(fb.path(), "/dialog/oauth");
    const QUrlQuery q(fb);
    EXPECT_EQ(q.queryItemValue("client_id"), "12345");
    EXPECT_EQ(q.queryItemValue("state"), "4321*1.2*1");
    EXPECT_EQ(q.queryItemValue("redirect_uri", QUrl::FullyDecoded), "https://cloud.example/fbcontrol_v33.html");
    EXPECT_EQ(ServicePages::origins(), QStringList({"http://pages.example:8080", "https://cloud.example"}));
}
