// The remote control with real WebSocket clients, its page in headless
// Chromium, the real compositor and audio panel behind it. Every test runs
// in a private network namespace where the server listens on a made-up LAN
// address: never on the real network.
#include "live/QrCode.h"
#include "live/RemoteCtrl.h"
#include "live/RemoteCtrlGate.h"
#include "overlays/ScrollingTextEditor.h"
#include "overlays/SubtitlesEditor.h"
#include "sceneui/CAudioPanel.h"
#include "sources/AVSource.h"
#include "tests/core/MainSceneTest.h"
#include "tests/support/ChromiumGuest.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateLan.h"
#include "tests/support/TestScreenSaver.h"
#include "tests/support/TestSecretService.h"
#include "ui_RemoteCtrl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <limits>

namespace {

// A phone's WebSocket: what it received and how it was closed.
struct Phone
{
    Phone()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& m) { received << m; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] {
            closed = true;
            closeCode = socket.closeCode();
        });
    }
    // True when the handshake went through.
    bool open(const QString& pageUrl)
    {
        QUrl url(pageUrl);
        url.setScheme("ws");
        socket.open(url);
        EventWait::spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || closed ||
                                             socket.state() == QAbstractSocket::UnconnectedState; },
                             TestEnv::scaledMs(10000));
        return socket.state() == QAbstractSocket::ConnectedState || closeCode >= 0 || closed;
    }
    void send(const QJsonObject& o) { socket.sendTextMessage(QJsonDocument(o).toJson(QJsonDocument::Compact)); }
    bool waitReplies(int count)
    {
        return EventWait::spinUntil([&] { return received.size() >= count; }, TestEnv::scaledMs(10000));
    }
    bool waitClosed()
    {
        return EventWait::spinUntil([&] { return closed; }, TestEnv::scaledMs(10000));
    }
    QJsonObject reply(int i) const { return QJsonDocument::fromJson(received.value(i).toUtf8()).object(); }

    QWebSocket socket;
    QStringList received;
    bool closed = false;
    int closeCode = -1;
};

// One plain HTTP exchange; the whole answer.
QByteArray httpExchange(quint16 port, const QByteArray& request)
{
    // The event loop runs meanwhile: the server answering lives on this thread.
    QTcpSocket s;
    bool failed = false;
    QObject::connect(&s, &QTcpSocket::errorOccurred, [&] { failed = true; });
    s.connectToHost(PrivateLan::address(), port);
    if (!EventWait::spinUntil([&] { return failed || s.state() == QAbstractSocket::ConnectedState; },
                              TestEnv::scaledMs(10000)) ||
        failed)
        return QByteArray();
    s.write(request);
    QByteArray answer;
    EventWait::spinUntil([&] {
        answer += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
    }, TestEnv::scaledMs(10000));
    return answer + s.readAll();
}

// Requests that never finish their head: each opened from one of `from`,
// sends a request line and then one header line every 2 s; one the server
// drops is opened again at once, as a determined attacker would.
struct SlowRequests
{
    SlowRequests(QStringList from, int count, quint16 port) : from(from), port(port)
    {
        for (int i = 0; i < count; ++i)
            open(i);
        QObject::connect(&drip, &QTimer::timeout, [this] {
            for (QTcpSocket* s : sockets)
                if (s && s->state() == QAbstractSocket::ConnectedState)
                    s->write("X-Slow: 1\r\n");
        });
        drip.start(2000);
    }
    ~SlowRequests()
    {
        stopping = true;
        for (QTcpSocket* s : sockets)
            delete s;
    }
    void open(int i)
    {
        auto* s = new QTcpSocket;
        if (sockets.size() <= i)
            sockets.resize(i + 1);
        sockets[i] = s;
        s->bind(QHostAddress(from[i % from.size()]));
        QObject::connect(s, &QTcpSocket::connected, &drip, [this, s] {
            ++connections;
            s->write("GET /?key=0 HTTP/1.1\r\nHost: x\r\n");
        });
        QObject::connect(s, &QTcpSocket::disconnected, &drip, [this, s, i] {
            if (stopping)
                return;
            ++closedByServer;
            s->deleteLater();
            sockets[i] = nullptr;
            // Tied to a member: nothing runs once this flood is gone.
            QTimer::singleShot(0, &drip, [this, i] {
                if (!stopping)
                    open(i);
            });
        });
        s->connectToHost(PrivateLan::address(), port);
    }
    QStringList from;
    quint16 port;
    std::vector<QTcpSocket*> sockets;
    QTimer drip;
    int connections = 0;
    int closedByServer = 0;
    bool stopping = false;
};

QString withKey(const QString& pageUrl, const QString& key)
{
    QUrl url(pageUrl);
    url.setQuery(key.isNull() ? QString() : "key=" + key);
    return url.toString();
}

bool skipOutsideTheNamespace(QString* why)
{
    if (!PrivateLan::inside()) {
        *why = "runs in the private network (RemoteCtrlPrivateNetwork.RunsEveryTestThere)";
        return true;
    }
    if (PrivateLan::setUp(why))
        return false;
    *why = "private network: " + *why;
    return true;
}

} // namespace

// Outside: the whole program again in the private network; inside: nothing.
TEST(RemoteCtrlPrivateNetwork, RunsEveryTestThere)
{
    if (PrivateLan::inside())
        GTEST_SKIP() << "already inside";
    // A private session bus, reached from inside through its socket file:
    // the run there has it from its start.
    TestSecretService bus;
    ASSERT_TRUE(bus.start(false)) << bus.error().toStdString();
    QByteArray output;
    QString why;
    const int rc = PrivateLan::runSelf("-RemoteCtrlPrivateNetwork.*", &output, &why);
    if (rc < 0)
        GTEST_SKIP() << "no private network namespace here: " << why.toStdString();
    printf("%s\n", output.constData());
    EXPECT_EQ(rc, 0) << "the tests in the private network failed (their output is above)";
    EXPECT_FALSE(output.contains("private network: ")) << "the private network could not be set up";
}

class RemoteCtrlTest : public MainSceneTest
{
protected:
    void SetUp() override
    {
        QString why;
        if (skipOutsideTheNamespace(&why))
            GTEST_SKIP() << why.toStdString();
        background = Qt::black;
        MainSceneTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* name : {"one", "two", "three"})
            colourScene(name, QColor(200, 200, 200));
        audio.onNewAudio(&mic);
        audio.onNewAudio(&music);
        remote.reset(new RemoteCtrl(scene, &audio));
        ASSERT_TRUE(remote->startServer());
    }
    void TearDown() override
    {
        remote.reset();
        if (scene)
            MainSceneTest::TearDown();
    }

    // Asks, lets the compositor take the request, and returns the reply.
    QJsonObject ask(Phone& phone, const QJsonObject& command)
    {
        const int before = phone.received.size();
        phone.send(command);
        if (!phone.waitReplies(before + 1))
            return QJsonObject();
        mix();
        return phone.reply(before);
    }
    QJsonObject info(Phone& phone) { return ask(phone, {{"command", "getinfo"}}); }

    AVSource mic{"DSLR", "Mic"};
    AVSource music{"DSLR", "Music"};
    CAudioPanel audio;
    std::unique_ptr<RemoteCtrl> remote;
};

TEST_F(RemoteCtrlTest, ListensOnTheLanAddressAndShowsItWithTheKey)
{
    EXPECT_EQ(RemoteCtrl::detectIPAddress(), PrivateLan::address());
    const quint16 port = remote->gate()->serverPort();
    const QString key = remote->gate()->key();
    EXPECT_EQ(key.size(), RemoteCtrlGate::kKeyLength);
    EXPECT_EQ(remote->pageUrl(), QString("http://%1:%2/?key=%3").arg(PrivateLan::address()).arg(port).arg(key));

    Ui::RemoteCtrl* form = remote->form();
    EXPECT_EQ(form->lblIP->text(), "IP: " + PrivateLan::address());
    EXPECT_EQ(form->lblPort->text(), QString("PORT: %1").arg(port));
    EXPECT_TRUE(form->label->text().endsWith(remote->pageUrl()));
    EXPECT_FALSE(form->boxSteps->isHidden());
    const QPixmap qr = form->lblQR->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(qr.isNull());
    EXPECT_EQ(qr.toImage(), QrCode::render(remote->pageUrl(), 4));
    EXPECT_TRUE(remote->windowFlags() & Qt::WindowStaysOnTopHint);

    // Only the LAN address: nothing answers on loopback.
    QTcpSocket loopback;
    loopback.connectToHost("127.0.0.1", port);
    EXPECT_FALSE(loopback.waitForConnected(TestEnv::scaledMs(2000)));
}

// Every command of the protocol with its reply and its effect, in order.
TEST_F(RemoteCtrlTest, EveryCommandAndItsReply)
{
    manager->setLiveStat("no stream");
    Phone phone;
    ASSERT_TRUE(phone.open(remote->pageUrl()));
    ASSERT_EQ(phone.socket.state(), QAbstractSocket::ConnectedState);

    const QJsonArray ltThemes = QJsonArray::fromStringList(SubtitlesEditor::getThemesList());
    const QJsonArray stThemes = QJsonArray::fromStringList(ScrollingTextEditor::getThemesList());
    ASSERT_FALSE(ltThemes.isEmpty());
    ASSERT_FALSE(stThemes.isEmpty());

    struct Step
    {
        const char* what;
        QJsonObject command;
        QJsonObject reply;
        QJsonArray scenes; // after the command
        QJsonArray audios;
    };
    using A = QJsonArray;
    const Step steps[] = {
        {"nothing on air, both sources heard", {{"command", "getinfo"}},
         {{"on_cmd", "getinfo"}, {"scenes", A{0, 0, 0}}, {"audios", A{1, 1}}}, A{0, 0, 0}, A{1, 1}},
        {"scene 2 on air", {{"command", "turn_scene"}, {"index", 1}, {"on", true}},
         {{"on_cmd", "turn_scene"}}, A{0, 1, 0}, A{1, 1}},
        {"an index as a string counts as 0", {{"command", "turn_scene"}, {"index", "2"}, {"on", true}},
         {{"on_cmd", "turn_scene"}}, A{1, 0, 0}, A{1, 1}},
        {"past the last scene changes nothing", {{"command", "turn_scene"}, {"index", 3}, {"on", true}},
         {{"on_cmd", "turn_scene"}}, A{1, 0, 0}, A{1, 1}},
        {"a negative index changes nothing", {{"command", "turn_scene"}, {"index", -1}, {"on", true}},
         {{"on_cmd", "turn_scene"}}, A{1, 0, 0}, A{1, 1}},
        {"a huge index changes nothing", {{"command", "turn_scene"}, {"index", 1e15}, {"on", true}},
         {{"on_cmd", "turn_scene"}}, A{1, 0, 0}, A{1, 1}},
        {"\"on\" as 1 is not true: all off", {{"command", "turn_scene"}, {"index", 2}, {"on", 1}},
         {{"on_cmd", "turn_scene"}}, A{0, 0, 0}, A{1, 1}},
        {"a fractional index counts as 0", {{"command", "turn_scene"}, {"index", 2.5}, {"on", true}},
         {{"on_cmd", "turn_scene"}}, A{1, 0, 0}, A{1, 1}},
        {"\"on\" as the string true: all off", {{"command", "turn_scene"}, {"index", 2}, {"on", "true"}},
         {{"on_cmd", "turn_scene"}}, A{0, 0, 0}, A{1, 1}},
        {"mute the second source", {{"command", "turn_audio"}, {"index", 1}},
         {{"on_cmd", "turn_audio"}}, A{0, 0, 0}, A{1, 0}},
        {"an unknown strip changes nothing", {{"command", "turn_audio"}, {"index", 2}},
         {{"on_cmd", "turn_audio"}}, A{0, 0, 0}, A{1, 0}},
        {"a missing index is the first strip", {{"command", "turn_audio"}},
         {{"on_cmd", "turn_audio"}}, A{0, 0, 0}, A{0, 0}},
        {"the status text", {{"command", "livestat"}},
         {{"on_cmd", "livestat"}, {"text", "no stream"}}, A{0, 0, 0}, A{0, 0}},
        {"lower-third themes", {{"command", "lt_list"}},
         {{"on_cmd", "lt_list"}, {"items", ltThemes}}, A{0, 0, 0}, A{0, 0}},
        {"scrolling-text themes", {{"command", "st_list"}},
         {{"on_cmd", "st_list"}, {"items", stThemes}}, A{0, 0, 0}, A{0, 0}},
        {"lower third on", {{"command", "lt_run"}, {"theme", "Aurora"}, {"first", "Ada"}, {"duration", 5}},
         {{"on_cmd", "lt_run"}}, A{0, 0, 0}, A{0, 0}},
        {"lower third off", {{"command", "lt_hide"}}, {{"on_cmd", "lt_hide"}}, A{0, 0, 0}, A{0, 0}},
        {"ticker on", {{"command", "st_run"}, {"theme", "YellowRed"}, {"text", "NEWS"}, {"repeat", 1},
                       {"speed", 50}},
         {{"on_cmd", "st_run"}}, A{0, 0, 0}, A{0, 0}},
        {"ticker off", {{"command", "st_hide"}}, {{"on_cmd", "st_hide"}}, A{0, 0, 0}, A{0, 0}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(ask(phone, s.command), s.reply);
        const QJsonObject now = info(phone);
        EXPECT_EQ(now.value("scenes").toArray(), s.scenes);
        EXPECT_EQ(now.value("audios").toArray(), s.audios);
    }
    EXPECT_TRUE(music.isMuted());
    EXPECT_TRUE(mic.isMuted());
    // Indented JSON text, as the page gets it.
    EXPECT_TRUE(phone.received.last().contains("\n    \"on_cmd\""));
}

// What the overlay commands put on the programme, and theme names that
// would leave the theme folders.
TEST_F(RemoteCtrlTest, OverlayCommandsReachTheProgramme)
{
    LogCapture log;
    Phone phone;
    ASSERT_TRUE(phone.open(remote->pageUrl()));
    QImage bare;
    for (int i = 0; i < 3; ++i)
        bare = picture(mix().ndi);
    const QRect band(0, H * 3 / 4, W, H / 4);
    auto bottomChanged = [&](int frames) {
        QImage frame;
        for (int i = 0; i < frames; ++i)
            frame = picture(mix().ndi);
        return frame.copy(band) != bare.copy(band);
    };

    for (const char* theme : {"../Subtitles/Aurora", "Aurora/..", "..", "", "/tmp"}) {
        SCOPED_TRACE(theme);
        EXPECT_EQ(ask(phone, {{"command", "lt_run"}, {"theme", theme}, {"first", "X"}, {"duration", 5}}),
                  QJsonObject({{"on_cmd", "lt_run"}}));
        EXPECT_EQ(ask(phone, {{"command", "st_run"}, {"theme", theme}, {"text", "X"}, {"speed", 50}}),
                  QJsonObject({{"on_cmd", "st_run"}}));
        EXPECT_FALSE(bottomChanged(12));
    }
    EXPECT_EQ(log.linesStartingWith("REMOTE THEME REFUSED").size(), 10);

    ask(phone, {{"command", "lt_run"}, {"theme", "Aurora"}, {"first", "Ada"}, {"second", "Host"}, {"duration", 5}});
    EXPECT_TRUE(bottomChanged(12));
    ask(phone, {{"command", "lt_hide"}});
    EXPECT_FALSE(bottomChanged(12));

    ask(phone, {{"command", "st_run"}, {"theme", "YellowRed"}, {"text", "NEWS"}, {"repeat", 3}, {"speed", 50}});
    EXPECT_TRUE(bottomChanged(12));
    EXPECT_EQ(log.linesStartingWith("RUN ST").size(), 6);
    ask(phone, {{"command", "st_hide"}});
    EXPECT_FALSE(bottomChanged(2));
}

// A phone without this run's key is closed with 1008 before any command.
TEST_F(RemoteCtrlTest, PhonesWithoutTheKeyAreClosedAndChangeNothing)
{
    LogCapture log;
    const QString url = remote->pageUrl();
    const QString key = remote->gate()->key();
    QString wrong = key;
    wrong[0] = key[0] == 'a' ? 'b' : 'a';

    // The key of an earlier run: the server is switched off and on.
    const QString earlierKey = key;
    remote->stopServer();
    ASSERT_TRUE(remote->startServer());
    const QString now = remote->pageUrl();
    ASSERT_NE(remote->gate()->key(), earlierKey);

    const struct { const char* what; QString url; } cases[] = {
        {"no key", withKey(now, QString())},
        {"an empty key", withKey(now, "")},
        {"a wrong key", withKey(now, wrong)},
        {"a prefix of the key", withKey(now, remote->gate()->key().left(8))},
        {"the key and more", withKey(now, remote->gate()->key() + "0")},
        {"the earlier run's key", withKey(now, earlierKey)},
        {"the key under another name", QUrl(now).toString().replace("key=", "pin=")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Phone phone;
        QObject::connect(&phone.socket, &QWebSocket::connected, [&phone] {
            phone.send({{"command", "turn_scene"}, {"index", 1}, {"on", true}});
            phone.send({{"command", "turn_audio"}, {"index", 0}});
            phone.send({{"command", "getinfo"}});
        });
        phone.open(c.url);
        ASSERT_TRUE(phone.waitClosed());
        EXPECT_EQ(phone.closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
        EXPECT_TRUE(phone.received.isEmpty());
        mix();
    }
    EXPECT_EQ(log.linesStartingWith("REMOTE-CLIENT REFUSED: no valid pairing key").size(), 7);
    EXPECT_TRUE(log.linesStartingWith("ON REMOTE-CLIENT CONNECT").isEmpty());
    EXPECT_TRUE(log.linesStartingWith("REMOTE WS MESSAGE").isEmpty());
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(remote->gate()->key()) || line.contains(earlierKey)) << line.toStdString();

    Phone paired;
    ASSERT_TRUE(paired.open(now));
    EXPECT_EQ(info(paired), QJsonObject({{"on_cmd", "getinfo"}, {"scenes", QJsonArray{0, 0, 0}},
                                         {"audios", QJsonArray{1, 1}}}));
}

TEST(RemoteCtrlKeys, AreComparedWholly)
{
    const QByteArray key = "0123456789abcdef0123456789abcdef";
    const struct { QByteArray given; bool same; } cases[] = {
        {key, true},
        {"", false},
        {key.left(31), false},
        {key + "0", false},
        {"1123456789abcdef0123456789abcdef", false},
        {"0123456789abcdef0123456789abcdee", false},
        {key.toUpper(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteCtrlGate::sameKey(c.given, key), c.same) << c.given.constData();
    EXPECT_FALSE(RemoteCtrlGate::sameKey("", ""));
}

// Arguments as the protocol reads them, held within the command's bounds.
TEST(RemoteCtrlArguments, NumbersAndTextsAreBounded)
{
    const double huge = 1e15;
    const struct { QJsonValue value; int lo, hi, want; } numbers[] = {
        {5, 0, 10, 5},
        {QJsonValue(), 0, 10, 0},          // missing
        {"5", 0, 10, 0},                   // a string
        {2.5, 0, 10, 0},                   // a fraction
        {true, 0, 10, 0},
        {QJsonArray{3}, 0, 10, 0},
        {huge, 0, RemoteCtrl::kMaxDuration, RemoteCtrl::kMaxDuration},
        {-huge, -1, 10, -1},
        {-7, 0, 10, 0},
        {std::numeric_limits<double>::max(), 0, RemoteCtrl::kMaxRepeat, RemoteCtrl::kMaxRepeat},
    };
    for (const auto& c : numbers) {
        QJsonObject o;
        if (!c.value.isNull())
            o["n"] = c.value;
        EXPECT_EQ(RemoteCtrl::readInt(o, "n", c.lo, c.hi), c.want) << QJsonDocument(o).toJson().constData();
    }
    const QJsonObject texts{{"long", QString(5000, 'x')}, {"number", 12}, {"short", "Ada"}};
    EXPECT_EQ(RemoteCtrl::readString(texts, "long", RemoteCtrl::kMaxTickerLength).size(),
              RemoteCtrl::kMaxTickerLength);
    EXPECT_EQ(RemoteCtrl::readString(texts, "number", 10), "");
    EXPECT_EQ(RemoteCtrl::readString(texts, "short", 10), "Ada");
    EXPECT_EQ(RemoteCtrl::readString(texts, "missing", 10), "");
}

// Bad input is dropped without a reply; the phone stays served.
TEST_F(RemoteCtrlTest, MalformedAndOversizedMessages)
{
    LogCapture log;
    Phone phone;
    ASSERT_TRUE(phone.open(remote->pageUrl()));
    for (const char* text : {"not json", "[1, 2]", "\"getinfo\"", "{\"command\": \"getinfo\"", ""})
        phone.socket.sendTextMessage(text);
    for (const char* command : {"GetInfo", "unknown", "getinfo "})
        phone.send({{"command", command}});
    phone.send({{"index", 1}});
    phone.socket.sendBinaryMessage(QJsonDocument(QJsonObject{{"command", "getinfo"}}).toJson());
    // The one real command: its reply is the only one.
    phone.send({{"command", "livestat"}});
    ASSERT_TRUE(phone.waitReplies(1));
    EventWait::spin(300);
    ASSERT_EQ(phone.received.size(), 1);
    EXPECT_EQ(phone.reply(0).value("on_cmd"), "livestat");
    EXPECT_EQ(log.linesStartingWith("REMOTE WS MESSAGE IGNORED: not a JSON object").size(), 5);

    // Past the size bound the phone is closed; others go on.
    Phone big;
    ASSERT_TRUE(big.open(remote->pageUrl()));
    QJsonObject o{{"command", "lt_run"}, {"theme", "Aurora"}, {"first", QString(RemoteCtrlGate::kMaxMessageBytes, 'x')},
                  {"duration", 5}};
    big.send(o);
    ASSERT_TRUE(big.waitClosed());
    EXPECT_EQ(big.closeCode, QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_TRUE(big.received.isEmpty());
    EXPECT_TRUE(log.linesStartingWith("RUN ST").isEmpty());
    EXPECT_EQ(info(phone).value("on_cmd"), "getinfo");
}

// Fifty phones at once, each answered alone; past the bound no more come in.
TEST_F(RemoteCtrlTest, FiftyPhonesEachGetTheirOwnReplies)
{
    std::vector<std::unique_ptr<Phone>> phones;
    for (int i = 0; i < 50; ++i) {
        phones.emplace_back(new Phone);
        ASSERT_TRUE(phones.back()->open(remote->pageUrl())) << i;
        ASSERT_EQ(phones.back()->socket.state(), QAbstractSocket::ConnectedState) << i;
    }
    // Each mutes and unmutes: an even number of toggles leaves both heard.
    for (auto& p : phones)
        p->send({{"command", "turn_audio"}, {"index", 1}});
    for (auto& p : phones)
        ASSERT_TRUE(p->waitReplies(1));
    EventWait::spin(300);
    for (auto& p : phones) {
        ASSERT_EQ(p->received.size(), 1);
        EXPECT_EQ(p->reply(0), QJsonObject({{"on_cmd", "turn_audio"}}));
    }
    EXPECT_FALSE(music.isMuted());
    EXPECT_EQ(remote->gate()->clientCount(), 50);

    while (int(phones.size()) < RemoteCtrlGate::kMaxClients) {
        phones.emplace_back(new Phone);
        ASSERT_TRUE(phones.back()->open(remote->pageUrl()));
    }
    Phone oneTooMany;
    oneTooMany.open(remote->pageUrl());
    EXPECT_NE(oneTooMany.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(oneTooMany.received.isEmpty());

    // A place comes free when a phone leaves.
    phones.front()->socket.close();
    ASSERT_TRUE(phones.front()->waitClosed());
    ASSERT_TRUE(EventWait::spinUntil([&] { return remote->gate()->clientCount() < RemoteCtrlGate::kMaxClients; },
                                     TestEnv::scaledMs(5000)));
    Phone next;
    ASSERT_TRUE(next.open(remote->pageUrl()));
    EXPECT_EQ(info(next).value("on_cmd"), "getinfo");
}

// 200 requests that never finish their head, from five addresses and opened
// again whenever dropped: a phone (from its own address) gets the page and
// its reply every time, and the unfinished ones never hold more than their
// own small pool.
TEST_F(RemoteCtrlTest, SlowRequestsNeverKeepAPairedPhoneOut)
{
    QStringList from;
    for (int n = 11; n <= 15; ++n) {
        QString why;
        const QString a = PrivateLan::otherAddress(n, &why);
        ASSERT_FALSE(a.isEmpty()) << why.toStdString();
        from << a;
    }
    RemoteCtrlGate* gate = remote->gate();
    SlowRequests flood(from, 200, gate->serverPort());
    // The flood is in force once every one of its requests got through to
    // the server at least once.
    ASSERT_TRUE(EventWait::spinUntil([&] { return flood.connections >= 200; }, TestEnv::scaledMs(30000)))
        << flood.connections;
    const int droppedBefore = flood.closedByServer;

    int served = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const QByteArray page = httpExchange(gate->serverPort(), "GET /?key=x HTTP/1.1\r\nHost: phone\r\n\r\n");
        EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\n")) << page.left(100).constData();
        Phone phone;
        phone.open(remote->pageUrl());
        if (phone.socket.state() != QAbstractSocket::ConnectedState)
            continue;
        served += info(phone).value("on_cmd") == "getinfo";
        phone.socket.close();
        EXPECT_LE(gate->waitingCount(), RemoteCtrlGate::kMaxWaiting);
    }
    EXPECT_EQ(served, 10);
    // The flood was in force all along: its requests kept being dropped.
    EXPECT_GT(flood.closedByServer, droppedBefore);
    EXPECT_LE(gate->waitingCount(), RemoteCtrlGate::kMaxWaiting);
}

// From one address only a few requests wait at a time, its oldest giving
// way; another address's request is left alone, and one that keeps
// dribbling header lines is closed all the same.
TEST_F(RemoteCtrlTest, OneAddressHoldsOnlyAFewUnfinishedRequests)
{
    QString why;
    const QString flooder = PrivateLan::otherAddress(21, &why);
    ASSERT_FALSE(flooder.isEmpty()) << why.toStdString();
    const QString other = PrivateLan::otherAddress(22, &why);
    ASSERT_FALSE(other.isEmpty()) << why.toStdString();
    RemoteCtrlGate* gate = remote->gate();
    // However slow this machine: the deadline is looked at last.
    gate->setHeadTimeout(TestEnv::scaledMs(60000));

    auto slow = [&](const QString& from) {
        auto* s = new QTcpSocket;
        s->bind(QHostAddress(from));
        s->connectToHost(PrivateLan::address(), gate->serverPort());
        EXPECT_TRUE(s->waitForConnected(TestEnv::scaledMs(5000)));
        s->write("GET / HTTP/1.1\r\n");
        s->flush();
        return std::unique_ptr<QTcpSocket>(s);
    };
    auto open = [](const std::unique_ptr<QTcpSocket>& s) { return s->state() == QAbstractSocket::ConnectedState; };

    auto lone = slow(other);
    ASSERT_TRUE(EventWait::spinUntil([&] { return gate->waitingCount() == 1; }, TestEnv::scaledMs(5000)));
    std::vector<std::unique_ptr<QTcpSocket>> fromOne;
    for (int i = 0; i < RemoteCtrlGate::kMaxWaitingPerAddress + 2; ++i) {
        fromOne.push_back(slow(flooder));
        const int expected = 1 + std::min(i + 1, RemoteCtrlGate::kMaxWaitingPerAddress);
        ASSERT_TRUE(EventWait::spinUntil([&] { return gate->waitingCount() == expected && fromOne.back()->bytesToWrite() == 0; },
                                         TestEnv::scaledMs(5000)))
            << i;
    }
    // The two oldest went; the newest ones and the other address's wait on.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(EventWait::spinUntil([&] { return !open(fromOne[i]); }, TestEnv::scaledMs(5000))) << i;
    for (size_t i = 2; i < fromOne.size(); ++i)
        EXPECT_TRUE(open(fromOne[i])) << i;
    EXPECT_TRUE(open(lone));

    // Dribbling lines keeps nothing alive past the head deadline.
    fromOne.clear();
    gate->setHeadTimeout(RemoteCtrlGate::kHeadTimeoutMs);
    lone = slow(other);
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (open(lone))
            lone->write("X-Slow: 1\r\n");
    });
    drip.start(300);
    EXPECT_TRUE(EventWait::spinUntil([&] { return !open(lone); }, TestEnv::scaledMs(20000)));
    EXPECT_TRUE(EventWait::spinUntil([&] { return gate->waitingCount() == 0; }, TestEnv::scaledMs(20000)));
}

// The served page and what else the port answers.
TEST_F(RemoteCtrlTest, PlainRequestsGetThePageOrAnError)
{
    const quint16 port = remote->gate()->serverPort();
    const QByteArray page = httpExchange(port, "GET /?key=abc HTTP/1.1\r\nHost: phone\r\n\r\n");
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\n")) << page.left(200).constData();
    EXPECT_TRUE(page.contains("Content-Type: text/html; charset=utf-8"));
    EXPECT_TRUE(page.contains("Referrer-Policy: no-referrer"));
    EXPECT_TRUE(page.contains("new WebSocket("));
    EXPECT_FALSE(page.contains(remote->gate()->key().toLatin1())); // the page carries no key itself

    const struct { const char* what; QByteArray request; QByteArray status; } cases[] = {
        {"another path", "GET /etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
        {"another method", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 "},
        {"no HTTP", "hello\r\n\r\n", "HTTP/1.1 400 "},
        {"an upgrade without its key", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "HTTP/1.1 400 "},
        {"a head past the bound", "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(RemoteCtrlGate::kMaxRequestBytes, 'p'),
         "HTTP/1.1 431 "},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(httpExchange(port, c.request).startsWith(c.status)) << c.what;
}

// Switching off closes every phone, ends the sleep hold once, and the next
// start has a new key (and port).
TEST_F(RemoteCtrlTest, StopClosesEveryPhoneAndReleasesTheSleepHoldOnce)
{
    remote->stopServer();
    TestScreenSaver screenSaver;
    ASSERT_TRUE(screenSaver.registerOnSessionBus());

    LogCapture log;
    remote->form()->cmdRun->click();
    ASSERT_TRUE(remote->isRunning());
    EXPECT_TRUE(remote->form()->cmdRun->isChecked());
    EXPECT_EQ(screenSaver.held().size(), 1);
    EXPECT_EQ(screenSaver.lastReason(), "Zentrovia Remote Control");
    EXPECT_EQ(log.linesStartingWith("RMCTRL PREVENT SLEEP - ON").size(), 1);
    const QString firstUrl = remote->pageUrl();

    // Closing the window leaves the server on and the display awake.
    remote->show();
    remote->close();
    EXPECT_TRUE(remote->isRunning());
    EXPECT_EQ(screenSaver.held().size(), 1);

    std::vector<std::unique_ptr<Phone>> phones;
    for (int i = 0; i < 3; ++i) {
        phones.emplace_back(new Phone);
        ASSERT_TRUE(phones.back()->open(firstUrl));
    }
    remote->form()->cmdRun->click();
    EXPECT_FALSE(remote->isRunning());
    EXPECT_TRUE(remote->form()->boxSteps->isHidden());
    for (auto& p : phones) {
        ASSERT_TRUE(p->waitClosed());
        EXPECT_EQ(p->closeCode, QWebSocketProtocol::CloseCodeGoingAway);
    }
    EXPECT_TRUE(screenSaver.held().isEmpty());
    EXPECT_EQ(screenSaver.uninhibits(), 1);
    EXPECT_EQ(log.linesStartingWith("RMCTRL PREVENT SLEEP - OFF").size(), 1);

    // A second stop releases nothing more.
    remote->stopServer();
    remote.reset();
    EXPECT_EQ(screenSaver.uninhibits(), 1);
    EXPECT_EQ(log.linesStartingWith("RMCTRL PREVENT SLEEP - OFF").size(), 1);

    remote.reset(new RemoteCtrl(scene, &audio));
    ASSERT_TRUE(remote->startServer());
    EXPECT_NE(remote->pageUrl(), firstUrl);
    remote.reset();
}

// The phone's side: the served page in a real browser pairs with the key in
// its address, lists what there is, and is refused without the key.
TEST_F(RemoteCtrlTest, ThePageInABrowserPairsAndIsRefusedWithoutTheKey)
{
    if (ChromiumGuest::browser().isEmpty())
        GTEST_SKIP() << "no Chromium on PATH";
    // The browser waits on the test's private session bus at start; a phone
    // has none of it anyway.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    struct Restore
    {
        QByteArray value;
        ~Restore() { qputenv("DBUS_SESSION_BUS_ADDRESS", value); }
    } restore{bus};
    LogCapture log;
    {
        ChromiumGuest browser;
        QString why;
        ASSERT_TRUE(browser.start(remote->pageUrl(), &why)) << why.toStdString();
        for (const char* command : {"getinfo", "livestat", "lt_list", "st_list"}) {
            const QString line = QString("REMOTE WS MESSAGE: \"{\\\"command\\\":\\\"%1\\\"}\"").arg(command);
            EXPECT_TRUE(EventWait::spinUntil([&] { return log.lines().contains(line); }, TestEnv::scaledMs(20000)))
                << command << "\n" << log.lines().join('\n').toStdString();
        }
        EXPECT_TRUE(EventWait::spinUntil([&] { return browser.output().contains("remote: Connected"); },
                                         TestEnv::scaledMs(10000)))
            << browser.output().constData();
    }
    {
        ChromiumGuest browser;
        QString why;
        ASSERT_TRUE(browser.start(withKey(remote->pageUrl(), "0000"), &why)) << why.toStdString();
        EXPECT_TRUE(EventWait::spinUntil([&] { return browser.output().contains("remote: Refused (1008)"); },
                                         TestEnv::scaledMs(20000)))
            << browser.output().constData();
    }
}
