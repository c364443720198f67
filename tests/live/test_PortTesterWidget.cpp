// The network test against a server of the test's own on 127.0.0.1 that
// answers as told: split echoes and acknowledgements, paced answers, wrong
// or short echoes, silence, early hang-ups.
#include "core/SettingsManager.h"
#include "live/PortTesterWidget.h"
#include "tests/support/EventWait.h"
#include "tests/support/TestEnv.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The number of test bytes in one upload. The header and the acknowledgement expectations below
// are built from it, so they follow the widget if its size changes.
const quint32 N = PortTesterWidget::TestSize;

// Exactly six bytes: two letters, taken without looking for a terminator, then the count in
// big-endian order. The same helper builds the request the server expects and the echoes it sends
// back.
QByteArray header(const char* magic, quint32 count)
{
    QByteArray h(magic, 2);
    char c[4];
    qToBigEndian<quint32>(count, c);
    return h + QByteArray(c, 4);
}

// Acknowledgements carry their count in little-endian order, the opposite of the header; swapping
// the two conversions would make the widget read a different number.
QByteArray ack(quint32 count)
{
    char c[4];
    qToLittleEndian<quint32>(count, c);
    return QByteArray(c, 4);
}

// Sends `parts` one after another, `gapMs` apart, then runs `then`.
void sendPaced(QTcpSocket* s, QList<QByteArray> parts, int gapMs, std::function<void()> then = {})
{
    // Each call works on its own copy of the list and sends one part. The empty call is reached
    // through the timer, so `then` runs one gap after the last part, or at once for an empty list.
    if (parts.isEmpty()) {
        if (then)
            then();
        return;
    }
    s->write(parts.takeFirst());
    // Pushes the part out now, so that parts do not gather in the socket's buffer and leave
    // together.
    s->flush();
    // The socket is the timer's context: if it is destroyed between two parts, the rest is dropped
    // instead of being written to a dead object.
    QTimer::singleShot(gapMs, s, [s, parts, gapMs, then] { sendPaced(s, parts, gapMs, then); });
}

// One connection at a time; `onHeader` runs when the six header bytes are in,
// `onUpload` when all test bytes are.
struct TestServer
{
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    // Gathers across reads, and like the two flags is not reset for a new connection. A test that
    // wants `onHeader` to run again needs a fresh TestServer.
    QByteArray received;
    bool headerSeen = false, uploadSeen = false;
    std::function<void(QTcpSocket*)> onHeader, onUpload;

    TestServer()
    {
        // No port is given, so the system picks a free one, which port() then reports.
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [this] {
                received += peer->readAll();
                // TCP may deliver the header in pieces or joined with later bytes. Hence the test
                // on the gathered size, and the flag that lets the callback run only once.
                if (!headerSeen && received.size() >= 6) {
                    headerSeen = true;
                    EXPECT_EQ(received.left(6), header("ZV", N));
                    if (onHeader)
                        onHeader(peer);
                }
                if (!uploadSeen && received.size() >= int(6 + N)) {
                    uploadSeen = true;
                    // Counting the one expected value over everything behind the header catches
                    // wrong bytes as well as missing or surplus ones.
                    EXPECT_EQ(received.mid(6).count(char(0x17)), int(N));
                    if (onUpload)
                        onUpload(peer);
                }
            });
        });
    }
    int port() const { return server.serverPort(); }
};

// The widget runs its test on this thread's event loop, so a TestServer in the test body can
// answer it while outcome() spins. The raw pointers belong to the window and stay null when SetUp
// skips.
class PortTesterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): windows need one; scripts/test.sh starts Xvfb";
        // Points the settings at a file in the test's home before anything is written, and sets
        // the server to loopback before the window exists.
        SettingsManager::setGlobalSettingsFilePath(TestEnv::home() + "/mixer.ini");
        SettingsManager("NetworkTest").setValue("Server", "127.0.0.1");
        window.reset(new PortTesterWidget);
        // Short limits let the silent cases end well within the wait of outcome(). They still have
        // to exceed the 50 and 125 ms gaps of the paced answers.
        window->setTimeouts(TestEnv::scaledMs(1000), TestEnv::scaledMs(600));
        // The children are found by object name, so renaming one in the widget makes the assertion
        // below fail.
        run = window->findChild<QPushButton*>("startTestButton");
        status = window->findChild<QLabel*>("statusLabel");
        bar = window->findChild<QProgressBar*>("progressBar");
        portField = window->findChild<QLineEdit*>("connectionPort");
        ASSERT_TRUE(run && status && bar && portField);
        window->show();
    }

    void start(int port)
    {
        portField->setText(QString::number(port));
        run->click();
        // Button and status are read before the event loop runs again, so the click itself must
        // have set both.
        ASSERT_TRUE(run->isChecked());
        EXPECT_EQ(status->text(), "Step 1: connecting to server, please wait...");
    }
    // Waits for the end of the test; the status text it left.
    QString outcome(int timeoutMs = 20000)
    {
        // The button coming up marks the end of a test, whatever its result. EXPECT is used
        // because a fatal assertion cannot stand in a function that returns a value.
        EXPECT_TRUE(EventWait::spinUntil([this] { return !run->isChecked(); }, TestEnv::scaledMs(timeoutMs)))
            << "still running: " << status->text().toStdString();
        return status->text();
    }

    std::unique_ptr<PortTesterWidget> window;
    QPushButton* run = nullptr;
    QLabel* status = nullptr;
    QProgressBar* bar = nullptr;
    QLineEdit* portField = nullptr;
};

TEST(PortTesterSpeed, FromTheBytesAndTheElapsedTime)
{
    // Both expectations are 40960000 divided by the milliseconds: 40960000 / 20480 = 2000, and
    // 40960000 / 1 for a single one.
    EXPECT_EQ(PortTesterWidget::speedKbs(N, 20480), 2000u);
    EXPECT_EQ(PortTesterWidget::speedKbs(N, 1), 40960000u);
    // A test done within the same millisecond counts as one.
    EXPECT_EQ(PortTesterWidget::speedKbs(N, 0), PortTesterWidget::speedKbs(N, 1));
}

TEST_F(PortTesterTest, SplitEchoAndAcknowledgementsGiveTheSpeedOfThePacing)
{
    TestServer s;
    // Three bytes, then the other three 50 ms later: the cut falls inside the count, so the widget
    // has to join two reads before it compares.
    s.onHeader = [](QTcpSocket* p) { sendPaced(p, {header("ZV", N).left(3), header("ZV", N).mid(3)}, 50); };
    // Eight acknowledgements over about two seconds, each in two parts.
    std::vector<int> barSeen;
    s.onUpload = [&](QTcpSocket* p) {
        // Eight counts of N / 8 add up to N. Each is cut after its first byte, which gives 16
        // parts; at 125 ms apart the last one leaves 15 * 125 = 1875 ms after the first.
        QList<QByteArray> parts;
        for (int k = 0; k < 8; ++k)
            parts << ack(N / 8).left(1) << ack(N / 8).mid(1);
        sendPaced(p, parts, 125);
    };
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { barSeen.push_back(v); });
    start(s.port());
    const QString text = outcome();
    ASSERT_TRUE(text.startsWith("Test completed, average speed is ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(" Kbs"));
    // Split at spaces, "Test completed, average speed is 2000 Kbs" has its number in field 5,
    // counted from 0.
    const quint32 speed = text.section(' ', 5, 5).toUInt();
    // The answers take at least about 1875 ms, so a speed above that of 1800 ms would mean the
    // widget stopped its clock early. The lower bound is loose, to allow for a slow machine.
    EXPECT_LE(speed, PortTesterWidget::speedKbs(N, 1800));
    EXPECT_GE(speed, PortTesterWidget::speedKbs(N, TestEnv::scaledMs(4000)));
    // Progress went up in eighths and the bar ends full.
    EXPECT_NE(std::find(barSeen.begin(), barSeen.end(), int(N / 8 * 4)), barSeen.end());
    EXPECT_EQ(bar->value(), int(N));
}

TEST_F(PortTesterTest, MoreThanWasSentAlsoCompletes)
{
    TestServer s;
    s.onHeader = [](QTcpSocket* p) { p->write(header("ZV", N)); };
    // A single acknowledgement for twice the size: reaching the total is enough, it need not be
    // met exactly.
    s.onUpload = [](QTcpSocket* p) { p->write(ack(2 * N)); };
    start(s.port());
    EXPECT_TRUE(outcome().startsWith("Test completed, average speed is "));
}

TEST_F(PortTesterTest, WrongOrShortEchoes)
{
    struct Case
    {
        const char* name;
        QByteArray echo;
        bool hangUp;
    } cases[] = {
        {"other letters", header("XV", N), false},
        {"letters swapped", header("VZ", N), false},
        {"another count", header("ZV", N + 1), false},
        {"three bytes, then the server hangs up", header("ZV", N).left(3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer s;
        s.onHeader = [&c](QTcpSocket* p) {
            p->write(c.echo);
            p->flush();
            // Three bytes are a correct beginning, so only the hang-up shows that the echo stays
            // short. The other cases keep the connection open and must fail on the comparison
            // alone.
            if (c.hangUp)
                p->disconnectFromHost();
        };
        start(s.port());
        EXPECT_EQ(outcome(), "Invalid reply from port tester server");
        EXPECT_EQ(bar->value(), 0);
    }
}

TEST_F(PortTesterTest, ServersThatFailOrFallSilent)
{
    struct Case
    {
        const char* name;
        std::function<void(TestServer&)> script;
        // Compared as a prefix, because the socket's own error text follows "Connection error: ".
        QString expected;
    } cases[] = {
        {"never echoes", [](TestServer&) {}, "No answer from port tester server"},
        {"takes the upload and never acknowledges",
         [](TestServer& s) { s.onHeader = [](QTcpSocket* p) { p->write(header("ZV", N)); }; },
         "No answer from port tester server"},
        {"hangs up after the echo",
         [](TestServer& s) {
             // Here the echo is complete before the hang-up, so a connection error is expected,
             // not the invalid reply that a hang-up in the middle of the echo gives.
             s.onHeader = [](QTcpSocket* p) {
                 p->write(header("ZV", N));
                 p->flush();
                 p->disconnectFromHost();
             };
         },
         "Connection error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer s;
        c.script(s);
        start(s.port());
        const QString text = outcome();
        EXPECT_TRUE(text.startsWith(c.expected)) << text.toStdString();
        EXPECT_FALSE(run->isChecked());
        EXPECT_EQ(bar->value(), 0);
    }
}

TEST_F(PortTesterTest, NothingListeningOrNoPortGivesTheSocketsError)
{
    for (const QString& port : {QString::number(TestEnv::freePort()), QString("abc")}) {
        SCOPED_TRACE(port.toStdString());
        portField->setText(port);
        // Clicked directly, since start() takes a number and requires the button to be still down
        // after the click.
        run->click();
        const QString text = outcome();
        EXPECT_TRUE(text.startsWith("Connection error: ")) << text.toStdString();
        EXPECT_GT(text.size(), QString("Connection error: ").size());
    }
}

TEST_F(PortTesterTest, AConnectionThatNeverCompletesTimesOut)
{
    // A listener that never accepts, its queue filled: further connections
    // get no answer at all.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // bind() was given port 0, so the port chosen by the system has to be read back.
    const int port = ntohs(a.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    // Four connections are more than a queue of length 0 takes. They are started asynchronously,
    // so the spin below lets them fill it before the widget tries.
    for (int k = 0; k < 4; ++k) {
        fillers.emplace_back(new QTcpSocket);
        fillers.back()->connectToHost(QHostAddress::LocalHost, quint16(port));
    }
    EventWait::spin(200);
    start(port);
    EXPECT_EQ(outcome(), "Connection timed out");
    ::close(fd);
}

TEST_F(PortTesterTest, InterruptingByTheButtonOrByClosing)
{
    TestServer s; // never echoes
    start(s.port());
    EventWait::spin(50);
    run->click();
    // No event loop runs between click and check: the interruption has to take effect at once.
    EXPECT_FALSE(run->isChecked());
    EXPECT_EQ(status->text(), "Test interrupted");
    EXPECT_EQ(bar->value(), 0);

    start(s.port());
    window->close();
    EXPECT_FALSE(run->isChecked());
    EXPECT_EQ(status->text(), "Test interrupted");

    // Closed while idle: nothing changes, and the text is there at the next showing.
    status->setText("Connection timed out");
    // The text set by hand plays the result of a finished test; closing an idle window must not
    // replace it with "Test interrupted".
    window->show();
    window->close();
    window->show();
    EXPECT_EQ(status->text(), "Connection timed out");
    // No late end of the interrupted test changes it either.
    EventWait::spin(TestEnv::scaledMs(800));
    EXPECT_EQ(status->text(), "Connection timed out");
}

// With no server set nothing is sent anywhere: the window says so and the
// socket never leaves its rest.
TEST_F(PortTesterTest, NoServerSetMeansNoTestAndSaysSo)
{
    // The null pointer selects the case where the key is removed from the file altogether.
    for (const char* setting : std::initializer_list<const char*>{"", "  ", nullptr}) {
        SCOPED_TRACE(setting ? setting : "(removed)");
        if (setting)
            SettingsManager("NetworkTest").setValue("Server", setting);
        else
            QSettings(SettingsManager::globalSettingsFilePath(), QSettings::IniFormat).remove("NetworkTest/Server");
        EXPECT_TRUE(PortTesterWidget::serverHost().isEmpty());
        auto* socket = window->findChild<QTcpSocket*>();
        ASSERT_TRUE(socket);
        int stateChanges = 0;
        const auto watch =
            QObject::connect(socket, &QAbstractSocket::stateChanged, [&](QAbstractSocket::SocketState) { ++stateChanges; });
        // A valid port, so that the missing server is the only reason left for not connecting.
        portField->setText("80");
        run->click();
        EXPECT_FALSE(run->isChecked());
        EXPECT_EQ(status->text().toStdString(), PortTesterWidget::NoServerText);
        EXPECT_EQ(bar->value(), 0);
        EventWait::spin(TestEnv::scaledMs(200));
        // Counting the changes also catches a socket that started to connect and fell back, which
        // its final state would not show.
        EXPECT_EQ(stateChanges, 0);
        EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
        EXPECT_EQ(status->text().toStdString(), PortTesterWidget::NoServerText);
        // The socket outlives this round but the counter does not, so the connection must go
        // before the next one.
        QObject::disconnect(watch);
    }
}

} // namespace
