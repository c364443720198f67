// The publisher against nginx's RTMP module: plain RTMP and RTMPS through
// nginx's TLS stream proxy, with a real H.264 + AAC clip; nginx records what
// arrives and ffprobe reads it back.
#include "core/Manager.h"
#include "output/FlvPacker.h"
#include "output/Frame.h"
#include "output/RTMPPeer.h"
#include "output/RtmpChunker.h"
#include "output/RtmpSendQueue.h"
#include "tests/support/EventWait.h"
#include "tests/support/FFprobe.h"
#include "tests/support/GuiHeartbeat.h"
#include "tests/support/LiveOutcome.h"
#include "tests/support/LiveRecordingChecks.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MediaClip.h"
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/TestEnv.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <atomic>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString Key = QStringLiteral("zv-Secret-Key-7781");
const int Width = 352;
const int Height = 288;

using EventWait::spin;
using EventWait::spinUntil;

// One clip for every test of the program (ffmpeg takes a moment).
const MediaClip& clip()
{
    static QTemporaryDir dir;
    static MediaClip c;
    static bool made = false;
    if (!made) {
        QString error;
        made = c.make(dir.path(), Width, Height, 3.0, 0, &error);
        if (!made)
            ADD_FAILURE() << error.toStdString();
    }
    return c;
}

QByteArray videoHeaderMessage(const MediaClip& c)
{
    std::vector<uint8_t> ved(size_t(c.sps.size() + c.pps.size()) + 19), tag(ved.size()), msg(ved.size() + 64);
    int n = 0, m = 0, k = 0;
    create_ved(reinterpret_cast<const uint8_t*>(c.sps.constData()), c.sps.size(),
               reinterpret_cast<const uint8_t*>(c.pps.constData()), c.pps.size(), ved.data(), &n);
    flv_pack_ved(ved.data(), n, tag.data(), &m);
    rtmp_packet_12(tag.data(), m, 0, 9, msg.data(), &k);
    return QByteArray(reinterpret_cast<const char*>(msg.data()), k);
}

QByteArray audioHeaderMessage(const MediaClip& c)
{
    std::vector<uint8_t> msg(size_t(c.audioConfig.size()) + 64);
    int n = 0;
    encode_aed(reinterpret_cast<const uint8_t*>(c.audioConfig.constData()), c.audioConfig.size(), msg.data(), &n);
    return QByteArray(reinterpret_cast<const char*>(msg.data()), n);
}

QByteArray tagBody(const MediaClip::Packet& p)
{
    std::vector<uint8_t> out(size_t(p.data.size()) + 5);
    int n = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(p.data.constData());
    if (p.video)
        flv_pack_video(p.key, int32_t(p.ptsMs - p.dtsMs), data, p.data.size(), out.data(), &n);
    else
        flv_pack_audio(data, p.data.size(), out.data(), &n);
    return QByteArray(reinterpret_cast<const char*>(out.data()), n);
}

// Feeds the clip into the peer's send list the way the live session does:
// the two sequence headers first, then the frames with their time stamps
// (shifted by offsetMs). Real time paces the frames by their time stamps;
// otherwise they all go in at once. Returns when the list and the socket
// buffer are empty, or stopAfterMs into the clip.
void publishClip(RTMPPeer& peer, const MediaClip& c, bool realTime, quint64 offsetMs = 0, qint64 stopAfterMs = -1)
{
    const std::shared_ptr<RtmpSendQueue> q = peer.sendQueue();
    q->pushMessage(audioHeaderMessage(c));
    q->pushMessage(videoHeaderMessage(c));
    QElapsedTimer clock;
    clock.start();
    for (const MediaClip::Packet& p : c.packets) {
        if (stopAfterMs >= 0 && p.dtsMs > stopAfterMs)
            break;
        if (realTime)
            spinUntil([&] { return clock.elapsed() >= p.dtsMs; }, 60000);
        q->pushFrame(Frame(p.video ? Frame::Video : Frame::Audio, quint64(p.dtsMs) + offsetMs, tagBody(p)));
    }
    spinUntil([&] { return q->isEmpty() && peer.unsentBytes() == 0; }, 30000);
}

// A loopback relay in front of a server that passes the publisher's bytes on
// at a fixed rate and the server's at once: a server that takes the stream,
// but slowly. Its receive buffer is small, so the publisher's kernel sees the
// slow reading at once.
class ThrottledRelay
{
public:
    ThrottledRelay(int serverPort, int bytesPerSecond)
        : target(serverPort), rate(bytesPerSecond)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 32 * 1024, on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a = address(0);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        listenPort = ntohs(a.sin_port);
        thread = std::thread([this] { run(); });
    }
    ~ThrottledRelay()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        ::close(listener);
    }
    int port() const { return listenPort; }
    long long passed() const { return toServer.load(); }

private:
    static sockaddr_in address(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    void run()
    {
        pollfd p{listener, POLLIN, 0};
        while (!stopping && ::poll(&p, 1, 50) <= 0) {
        }
        if (stopping)
            return;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = address(target);
        if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        // Each 20 ms turn reads at most rate / 50 bytes from the publisher.
        const int perTurn = std::max(1, rate / 50);
        std::vector<char> buf(std::max(perTurn, 64 * 1024));
        bool open = true;
        while (!stopping && open) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            ::poll(fds, 2, 20);
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(server, buf.data(), buf.size());
                open = n > 0 && ::send(client, buf.data(), size_t(n), MSG_NOSIGNAL) == n;
            }
            const ssize_t n = ::recv(client, buf.data(), size_t(perTurn), MSG_DONTWAIT);
            if (n == 0)
                open = false;
            if (n > 0) {
                open = ::send(server, buf.data(), size_t(n), MSG_NOSIGNAL) == n;
                toServer += n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(client);
        ::close(server);
    }

    const int target;
    const int rate;
    int listener = -1;
    int listenPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<long long> toServer{0};
    std::thread thread;
};

// Starts the publisher and runs the event loop until the outcome: the status
// text, "OK" or an "ERROR: ..." text.
QString connectPeer(RTMPPeer& peer, int port, qint64* elapsedMs = nullptr)
{
    peer.connectToServer("127.0.0.1", port, "live", Key, Width, Height);
    return LiveOutcome::wait([&] { return peer.getStatus(); }, 60000, elapsedMs);
}

class RTMPPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        global_manager = &manager;
        ASSERT_GT(clip().videoCount(), 0);
    }
    void TearDown() override
    {
        // The stream key never reaches the debug output or the engine's log.
        const QStringList lines = logs.lines() + manager.getLogs();
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(Key)) << line.toStdString();
            EXPECT_FALSE(line.contains("zvSecretKey")) << line.toStdString();
        }
        if (HasFailure()) {
            for (const QString& line : lines)
                fprintf(stderr, "log: %s\n", qPrintable(line));
            fprintf(stderr, "nginx: %s\n", qPrintable(server.errorLog()));
        }
        global_manager = nullptr;
    }

    void startServer(bool tls)
    {
        ASSERT_TRUE(server.start(tls)) << server.error().toStdString();
    }

    // The recording of the stream as ffprobe sees it, with every packet.
    QJsonObject probeRecording()
    {
        const QString path = server.waitForRecording(Key);
        if (path.isEmpty()) {
            ADD_FAILURE() << "no recording";
            return {};
        }
        QString error;
        const QJsonObject probe = FFprobe::probeFile(path, {"-show_packets"}, &error);
        EXPECT_FALSE(probe.isEmpty()) << error.toStdString();
        return probe;
    }

    LogCapture logs;
    Manager manager;
    NginxRtmpServer server;
};

QList<QJsonObject> packetsOf(const QJsonObject& probe, const QString& kind)
{
    QList<QJsonObject> out;
    for (const QJsonValue& v : probe.value("packets").toArray())
        if (v.toObject().value("codec_type").toString() == kind)
            out.append(v.toObject());
    return out;
}

qint64 ms(const QJsonObject& packet, const char* field)
{
    return qRound64(packet.value(field).toString().toDouble() * 1000);
}

}

TEST_F(RTMPPeerTest, PublishesH264AndAacThatNginxRecords)
{
    startServer(false);
    RTMPPeer peer(false);
    ASSERT_EQ(connectPeer(peer, server.rtmpPort()), "OK");
    EXPECT_TRUE(peer.isPublishing());
    EXPECT_EQ(peer.getStatus(), "OK");
    EXPECT_EQ(peer.getState(), 40);

    // A player joins while the stream runs: nginx hands it our onMetaData.
    FFprobe live;
    live.start(QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(server.rtmpPort()).arg(Key),
               {"-analyzeduration", "1000000"});
    publishClip(peer, clip(), true);
    const QJsonObject seen = live.result();
    ASSERT_FALSE(seen.isEmpty()) << live.error().toStdString();
    EXPECT_EQ(seen.value("format").toObject().value("tags").toObject().value("encoder").toString(), "Zentrovia");
    EXPECT_EQ(FFprobe::stream(seen, "video").value("width").toInt(), Width);

    peer.stop();
    EXPECT_EQ(peer.getState(), 50);
    EXPECT_FALSE(peer.socket()->isOpen());

    const QJsonObject probe = probeRecording();
    LiveRecordingChecks::expectStreams(probe, Width, Height);

    for (const QString kind : {"video", "audio"}) {
        SCOPED_TRACE(kind.toStdString());
        const QList<QJsonObject> packets = packetsOf(probe, kind);
        EXPECT_EQ(packets.size(), kind == "video" ? clip().videoCount() : clip().audioCount());
        for (int i = 1; i < packets.size(); ++i)
            ASSERT_GT(ms(packets[i], "dts_time"), ms(packets[i - 1], "dts_time")) << "packet " << i;
    }
    // Time stamps arrive as sent.
    const QList<QJsonObject> v = packetsOf(probe, "video");
    ASSERT_GE(v.size(), 2);
    EXPECT_EQ(ms(v[1], "pts_time") - ms(v[0], "pts_time"), 40);
}

TEST_F(RTMPPeerTest, StreamsPastTheTwentyFourBitTimeStamp)
{
    // 4 h 39 min 38 s into a session: the first media message's delta needs
    // the extended time stamp, in its key frame's continuation chunks too.
    startServer(false);
    RTMPPeer peer(false);
    ASSERT_EQ(connectPeer(peer, server.rtmpPort()), "OK");
    const quint64 offset = 0xFFFFFFull + 1000;
    publishClip(peer, clip(), false, offset, 1000);
    peer.stop();

    const QJsonObject probe = probeRecording();
    const QList<QJsonObject> v = packetsOf(probe, "video");
    const QList<QJsonObject> a = packetsOf(probe, "audio");
    ASSERT_GE(v.size(), 20);
    ASSERT_GE(a.size(), 20);
    EXPECT_EQ(FFprobe::stream(probe, "video").value("width").toInt(), Width);
    // The chunk stream stayed in step: every frame is there with its size.
    int i = 0;
    for (const MediaClip::Packet& p : clip().packets) {
        if (!p.video || p.dtsMs > 1000)
            continue;
        ASSERT_LT(i, v.size());
        EXPECT_EQ(v[i].value("size").toString().toInt(), p.data.size()) << "frame " << i;
        ++i;
    }
    EXPECT_EQ(ms(v[1], "dts_time") - ms(v[0], "dts_time"), 40);
}

TEST_F(RTMPPeerTest, PublishesOverTlsWithATrustedCertificate)
{
    startServer(true);
    RTMPPeer peer(true);
    peer.addCaCertificates(server.authority());
    ASSERT_EQ(connectPeer(peer, server.rtmpsPort()), "OK");
    auto* tls = qobject_cast<QSslSocket*>(peer.socket());
    ASSERT_NE(tls, nullptr);
    EXPECT_TRUE(tls->isEncrypted());
    EXPECT_EQ(peer.getStatus(), "OK");
    publishClip(peer, clip(), false, 0, 1000);
    peer.stop();
    const QJsonObject probe = probeRecording();
    EXPECT_EQ(FFprobe::stream(probe, "video").value("height").toInt(), Height);
    EXPECT_GE(packetsOf(probe, "video").size(), 20);
}

TEST_F(RTMPPeerTest, UntrustedCertificateFailsTheStartWithTheSocketsReason)
{
    startServer(true);
    RTMPPeer peer(true);
    QSignalSpy errors(&peer, &RTMPPeer::failed);
    peer.addCaCertificates(server.authority()); // trusts the test authority, not this certificate
    const QString status = connectPeer(peer, server.untrustedRtmpsPort());
    EXPECT_FALSE(peer.isPublishing());
    EXPECT_TRUE(status.startsWith("ERROR: 1020 (")) << status.toStdString();
    EXPECT_TRUE(status.endsWith(")"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(status, "ERROR: 1020 (" + errors.at(0).at(0).toString() + ")");
    EXPECT_FALSE(logs.linesStartingWith("RTMPS CERTIFICATE ERROR").isEmpty());

    // Without the test authority the good certificate is refused as well.
    RTMPPeer plain(true);
    EXPECT_TRUE(connectPeer(plain, server.rtmpsPort()).startsWith("ERROR: 1020 ("));
}

TEST_F(RTMPPeerTest, RefusedPortGivesTheConnectionErrorText)
{
    struct Case
    {
        bool tls;
        const char* status;
    };
    for (const Case c : {Case{false, "ERROR: 1010 (RTMP NOT CONNECTED)"}, Case{true, "ERROR: 1010.1 (RTMPS NOT CONNECTED)"}}) {
        SCOPED_TRACE(c.tls);
        RTMPPeer peer(c.tls);
        QSignalSpy failed(&peer, &RTMPPeer::failed);
        EXPECT_EQ(connectPeer(peer, TestEnv::freePort()), c.status);
        EXPECT_FALSE(peer.isPublishing());
        spin(100);
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), c.tls ? "RTMPS NOT CONNECTED" : "RTMP NOT CONNECTED");
        peer.stop(); // nothing open: nothing to do
    }
}

TEST_F(RTMPPeerTest, ServerClosingMidStreamReportsOneConnectionError)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "RTMPS" : "RTMP");
        NginxRtmpServer server;
        ASSERT_TRUE(server.start(tls)) << server.error().toStdString();
        RTMPPeer peer(tls);
        QSignalSpy errors(&peer, &RTMPPeer::failed);
        peer.addCaCertificates(server.authority());
        ASSERT_EQ(connectPeer(peer, tls ? server.rtmpsPort() : server.rtmpPort()), "OK");
        publishClip(peer, clip(), true, 0, 800);
        EXPECT_EQ(errors.count(), 0);
        server.stop();
        ASSERT_TRUE(spinUntil([&] { return errors.count() > 0; }, 10000));
        // Frames keep coming from the encoders; the send loop has ended with
        // the connection and leaves them.
        const std::shared_ptr<RtmpSendQueue> q = peer.sendQueue();
        for (int i = 0; i < 20; ++i)
            q->pushFrame(Frame::Audio, 1000 + quint64(i) * 23, QByteArray::fromHex("AF0121"));
        spin(500);
        EXPECT_EQ(q->count(), 20);
        ASSERT_EQ(errors.count(), 1);
        const QString text = errors.at(0).at(0).toString();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_EQ(peer.getStatus(), "ERROR: 1020 (" + text + ")");
        peer.stop();
        EXPECT_EQ(errors.count(), 1);
    }
}

TEST_F(RTMPPeerTest, ASecondPublisherOfTheSameStreamIsRefusedAtOnce)
{
    startServer(false);
    RTMPPeer first(false);
    ASSERT_EQ(connectPeer(first, server.rtmpPort()), "OK");
    // nginx refuses a second publisher of the same stream with an onStatus
    // of level "error": the start ends with the server's own code, long
    // before the deadline.
    RTMPPeer second(false);
    QSignalSpy failed(&second, &RTMPPeer::failed);
    qint64 ms = 0;
    EXPECT_EQ(connectPeer(second, server.rtmpPort(), &ms), "ERROR: 1030 (NetStream.Publish.BadName)");
    printf("[ figure ] nginx, second publisher: refused after %lld ms\n", ms);
    EXPECT_LT(ms, 5000);
    EXPECT_FALSE(second.isPublishing());
    EXPECT_NE(second.getState(), 40);
    spin(200);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().startsWith("NetStream.Publish.BadName"))
        << failed.at(0).at(0).toString().toStdString();
    EXPECT_TRUE(first.isPublishing());
}

TEST_F(RTMPPeerTest, AServerThatTakesNothingWhilePicturesAreDroppedIsAConnectionError)
{
    startServer(false);
    RTMPPeer peer(false);
    peer.setStallTimeout(2000);
    QSignalSpy failed(&peer, &RTMPPeer::failed);
    ASSERT_EQ(connectPeer(peer, server.rtmpPort()), "OK");
    const std::shared_ptr<RtmpSendQueue> q = peer.sendQueue();
    q->setLimits(RtmpSendQueue::DefaultMaxBytes, 1500);
    q->pushMessage(audioHeaderMessage(clip()));
    q->pushMessage(videoHeaderMessage(clip()));

    GuiHeartbeat heartbeat;
    server.pause();
    QElapsedTimer sincePause;
    sincePause.start();
    // Pictures of 200 KB keep coming at 25 a second until the connection
    // counts as broken; the socket and the kernel fill first.
    QList<MediaClip::Packet> video;
    for (const MediaClip::Packet& p : clip().packets)
        if (p.video)
            video.append(p);
    int pushed = 0;
    for (quint64 t = 0; failed.isEmpty() && sincePause.elapsed() < 120000; t += 40, ++pushed) {
        MediaClip::Packet v = video[pushed % video.size()];
        v.data += QByteArray(200 * 1024, char(0));
        v.ptsMs = v.dtsMs;
        q->pushFrame(Frame::Video, t, tagBody(v));
        spin(5);
    }
    const qint64 ms = sincePause.elapsed();
    server.resume();
    ASSERT_EQ(failed.count(), 1);
    const QString status = peer.getStatus();
    printf("[ figure ] nginx stopped while live (stall setting 2 s): \"%s\" %lld ms after SIGSTOP, %llu pictures "
           "dropped, longest GUI stall %lld ms\n",
           qPrintable(status), ms, q->droppedVideoFrames(), heartbeat.longestStallMs());
    EXPECT_TRUE(status.startsWith("ERROR: 1020 (RTMP SERVER ACCEPTED NO DATA FOR ")) << status.toStdString();
    EXPECT_EQ(status, "ERROR: 1020 (" + failed.at(0).at(0).toString() + ")");
    EXPECT_GT(q->droppedVideoFrames(), 0u);
    EXPECT_FALSE(peer.isPublishing());
    EXPECT_LT(heartbeat.longestStallMs(), 1000);
}

TEST_F(RTMPPeerTest, AServerThatTakesTheStreamSlowlyIsNotStalled)
{
    // The server reads 400 KB a second while pictures come at 5 MB a second:
    // the queues fill and pictures drop, but the server keeps taking bytes,
    // so the connection stays up well past the stall setting. Over TLS the
    // bytes counted are the encrypted ones.
    startServer(true);
    QList<MediaClip::Packet> video;
    for (const MediaClip::Packet& p : clip().packets)
        if (p.video)
            video.append(p);
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "RTMPS" : "RTMP");
        ThrottledRelay relay(tls ? server.rtmpsPort() : server.rtmpPort(), 400 * 1024);
        ASSERT_GT(relay.port(), 0);
        RTMPPeer peer(tls);
        peer.addCaCertificates(server.authority());
        const int settingMs = 2000;
        peer.setStallTimeout(settingMs);
        QSignalSpy failed(&peer, &RTMPPeer::failed);
        ASSERT_EQ(connectPeer(peer, relay.port()), "OK");
        const std::shared_ptr<RtmpSendQueue> q = peer.sendQueue();
        q->setLimits(RtmpSendQueue::DefaultMaxBytes, 1500);
        q->pushMessage(audioHeaderMessage(clip()));
        q->pushMessage(videoHeaderMessage(clip()));

        int pushed = 0;
        quint64 t = 0;
        auto pushPicture = [&] {
            MediaClip::Packet v = video[pushed++ % video.size()];
            v.data += QByteArray(200 * 1024, char(0));
            v.ptsMs = v.dtsMs;
            q->pushFrame(Frame::Video, t, tagBody(v));
            t += 40;
            spin(40);
        };
        // Until the uplink is plainly behind: the send list drops pictures.
        QElapsedTimer clock;
        clock.start();
        while (failed.isEmpty() && q->droppedVideoFrames() == 0 && clock.elapsed() < 120000)
            pushPicture();
        ASSERT_GT(q->droppedVideoFrames(), 0u);
        // Then three times the stall setting more, the server still reading slowly.
        const long long before = relay.passed();
        clock.restart();
        while (failed.isEmpty() && clock.elapsed() < 3 * settingMs)
            pushPicture();
        printf("[ figure ] %s: a server reading 400 KB/s under a 5 MB/s stream: %lld bytes taken in %lld ms, %llu "
               "pictures dropped, status \"%s\"\n",
               tls ? "RTMPS" : "RTMP", relay.passed() - before, clock.elapsed(), q->droppedVideoFrames(),
               qPrintable(peer.getStatus()));
        EXPECT_TRUE(failed.isEmpty()) << peer.getStatus().toStdString();
        EXPECT_EQ(peer.getStatus(), "OK");
        EXPECT_TRUE(peer.isPublishing());
        EXPECT_GT(relay.passed(), before);
        peer.stop();
    }
}

TEST_F(RTMPPeerTest, AStalledUplinkDropsVideoUpToTheNextKeyFrame)
{
    startServer(false);
    RTMPPeer peer(false);
    ASSERT_EQ(connectPeer(peer, server.rtmpPort()), "OK");
    const std::shared_ptr<RtmpSendQueue> q = peer.sendQueue();
    q->setLimits(RtmpSendQueue::DefaultMaxBytes, 1500);
    q->pushMessage(audioHeaderMessage(clip()));
    q->pushMessage(videoHeaderMessage(clip()));

    // Frozen server: the socket stops taking data, the send list fills up.
    // The clip's pictures go round and round, each made 200 KB bigger by a
    // filler NAL unit so that the socket buffers fill quickly.
    server.pause();
    QList<MediaClip::Packet> video, audio;
    for (const MediaClip::Packet& p : clip().packets)
        (p.video ? video : audio).append(p);
    QByteArray filler(4 + 200 * 1024, char(0xFF));
    const int fillerNal = filler.size() - 4;
    filler[0] = char(fillerNal >> 24);
    filler[1] = char(fillerNal >> 16);
    filler[2] = char(fillerNal >> 8);
    filler[3] = char(fillerNal);
    filler[4] = 0x0C;
    int audioPushed = 0, videoPushed = 0;
    quint64 dropsWhileFrozen = 0;
    for (quint64 t = 0; t < 12000; t += 20) {
        if (t == 6000) {
            spin(200);
            dropsWhileFrozen = q->droppedVideoFrames();
            server.resume();
        }
        MediaClip::Packet a = audio[audioPushed % audio.size()];
        q->pushFrame(Frame::Audio, t, tagBody(a));
        ++audioPushed;
        if (t % 40 == 0) {
            MediaClip::Packet v = video[videoPushed % video.size()];
            v.data += filler;
            v.ptsMs = v.dtsMs;
            q->pushFrame(Frame::Video, t, tagBody(v));
            ++videoPushed;
        }
        spin(t < 6000 ? 0 : 2);
    }
    EXPECT_GT(dropsWhileFrozen, 0u);
    ASSERT_TRUE(spinUntil([&] { return q->isEmpty() && peer.unsentBytes() == 0; }, 60000));
    peer.stop();

    // Every audio frame arrived; the video that arrived starts again at key
    // frames after each gap.
    const QJsonObject probe = probeRecording();
    const QList<QJsonObject> a = packetsOf(probe, "audio");
    const QList<QJsonObject> v = packetsOf(probe, "video");
    EXPECT_EQ(a.size(), audioPushed);
    EXPECT_EQ(v.size() + int(q->droppedVideoFrames()), videoPushed);
    // Once the server takes data again, the picture comes back.
    ASSERT_FALSE(v.isEmpty());
    EXPECT_GE(ms(v.last(), "dts_time"), 6000);
    qint64 last = -1;
    for (const QJsonObject& p : v) {
        const qint64 t = ms(p, "dts_time");
        if (!p.value("flags").toString().startsWith("K"))
            EXPECT_EQ(t, last + 40) << "a picture after a gap that is not a key frame, at " << t;
        last = t;
    }
}
