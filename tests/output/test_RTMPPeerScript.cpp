// The publisher against a scripted server on a thread of its own: every byte
// the publisher writes, in order, and how it reads replies that come in
// pieces or early.
#include "output/Amf0Writer.h"
#include "output/RTMPPeer.h"
#include "output/RtmpChunker.h"
#include "output/RtmpMessages.h"
#include "output/RtmpSendQueue.h"
#include "tests/support/EventWait.h"
#include "tests/support/LiveOutcome.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedRtmpServer.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Runs the publisher over loopback against two servers and compares the bytes it sends with bytes
// put together here from the project's own message builders. In the first test ScriptedServer goes
// through handshake, control messages, connect, createStream and publish in a fixed order and
// stores what it reads at each step in a field; a step that does not come sets failure and ends
// the thread. The test thread polls the atomic listening flag, drives the peer, stops it and joins
// the server before comparing the fields. The second test has ScriptedRtmpServer give another
// message stream id. command() frames replies and expected messages alike.
QByteArray command(uint8_t chunkStream, uint32_t streamId, uint8_t type, const QByteArray& body)
{
    return rtmp_message(chunkStream, 0, 0, reinterpret_cast<const uint8_t*>(body.constData()), body.size(), type,
                        streamId);
}

// An AMF0 command as a server sends it: name, transaction id, null, and an
// info object with level and code.
QByteArray statusReply(const char* name, double transaction, const char* code)
{
    // Each amf0_add call returns the bytes it wrote, so n is both the next offset and, at the end,
    // the body length. The name and code must fit in these 512 bytes.
    std::vector<uint8_t> b(512);
    int n = amf0_add_string(b.data(), name);
    n += amf0_add_num(b.data() + n, transaction);
    n += amf0_add_null(b.data() + n);
    n += amf0_start_object(b.data() + n);
    n += amf0_add_to_array(b.data() + n, "level", QString("status"));
    n += amf0_add_to_array(b.data() + n, "code", QString(code));
    n += amf0_end_array(b.data() + n);
    return command(3, 0, 20, QByteArray(reinterpret_cast<const char*>(b.data()), n));
}

// Plays the server's side on its own thread with blocking sockets, writing
// its replies in small pieces, and keeps what the client sent at each step.
class ScriptedServer : public QThread
{
public:
    explicit ScriptedServer(int port_) : port(port_) {}

    int port;
    // Polled by the test while the thread runs, hence atomic. The byte arrays are plain fields and
    // are compared after the thread has been joined.
    std::atomic<bool> listening{false};
    QByteArray c0c1, c2, s1, control, connect, createStream, publish, afterPublish, earlyPublish;
    QString failure;

protected:
    void run() override
    {
        // Created inside run() so that the socket objects belong to this thread, which has no
        // event loop and uses the waitFor calls instead.
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, quint16(port))) {
            failure = "listen";
            return;
        }
        listening = true;
        if (!server.waitForNewConnection(20000)) {
            failure = "no client";
            return;
        }
        QTcpSocket* s = server.nextPendingConnection();
        // Random bytes make the C2 check mean something: a client that sent a fixed or zeroed
        // block could not match them.
        s1 = QByteArray(Rtmp::HandshakeSize, '\0');
        for (char& c : s1)
            c = char(QRandomGenerator::global()->bounded(256));

        if ((c0c1 = read(s, 1537)).size() != 1537)
            return fail("C0+C1");
        // S0 and S1 in pieces, S2 after a pause: the client waits for them.
        writeSlowly(s, QByteArray(1, 0x03) + s1.left(700), 350);
        QThread::msleep(100);
        // The pause splits S1 after its first 700 bytes. The remaining 836 of 1536 go out as 500
        // and 336.
        writeSlowly(s, s1.mid(700), 500);
        QThread::msleep(100);
        // S2 is C1 sent back, without the version byte in front of it.
        s->write(c0c1.mid(1));
        s->waitForBytesWritten(5000);
        if ((c2 = read(s, Rtmp::HandshakeSize)).size() != Rtmp::HandshakeSize)
            return fail("C2");
        // Three messages with 12-byte headers: a 4-byte body makes 16, and two 6-byte bodies make
        // 18 each, 52 in all.
        if ((control = read(s, 16 + 18 + 18)).size() != 52)
            return fail("control");
        if ((connect = readMessage(s)).isEmpty())
            return fail("connect");
        // The connect answer carries "_result" as well as the success code.
        writeSlowly(s, statusReply("_result", 1, "NetConnection.Connect.Success"), 7);
        QThread::msleep(50);
        // A command that answers no request, put between the connect answer and createStream; the
        // client has to get past it.
        std::vector<uint8_t> bw(64);
        int bwLen = amf0_add_string(bw.data(), "onBWDone");
        bwLen += amf0_add_num(bw.data() + bwLen, 0);
        bwLen += amf0_add_null(bw.data() + bwLen);
        s->write(command(3, 0, 20, QByteArray(reinterpret_cast<const char*>(bw.data()), bwLen)));
        s->waitForBytesWritten(5000);
        if ((createStream = readMessage(s)).isEmpty())
            return fail("createStream");
        // Nothing may come before the createStream answer.
        earlyPublish = read(s, 1, 300);
        // The first number is the transaction id, the second the message stream id. The publish
        // command is later expected on that stream 1.
        std::vector<uint8_t> b(64);
        int n = amf0_add_string(b.data(), "_result");
        n += amf0_add_num(b.data() + n, 1);
        n += amf0_add_null(b.data() + n);
        n += amf0_add_num(b.data() + n, 1);
        writeSlowly(s, command(3, 0, 20, QByteArray(reinterpret_cast<const char*>(b.data()), n)), 5);
        // If a byte did come early it is the first of the publish header: readMessage then reads
        // the other 11 and leaves that byte out of its result, so the sum is still the whole
        // message. Up to 12 bytes means no body arrived.
        if ((publish = earlyPublish + readMessage(s, earlyPublish)).size() <= 12)
            return fail("publish");
        writeSlowly(s, statusReply("onStatus", 0, "NetStream.Publish.Start"), 3);
        // Collects until the client closes, so the test must stop the peer before it joins this
        // thread.
        while (s->state() == QAbstractSocket::ConnectedState) {
            if (s->waitForReadyRead(200))
                afterPublish += s->readAll();
        }
        afterPublish += s->readAll();
    }

private:
    void fail(const char* step) { failure = QString("no ") + step; }

    // Waits until n bytes are buffered or the time is up, then returns at most n. A timeout gives
    // a shorter array, which callers detect by size; extra bytes stay buffered for the next read.
    static QByteArray read(QTcpSocket* s, int n, int timeoutMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (s->bytesAvailable() < n && t.elapsed() < timeoutMs)
            s->waitForReadyRead(50);
        return s->read(n);
    }
    // One command message on a single chunk (they are all under 512 bytes).
    static QByteArray readMessage(QTcpSocket* s, const QByteArray& have = QByteArray())
    {
        QByteArray head = have + read(s, 12 - have.size());
        if (head.size() < 12)
            return QByteArray();
        // Bytes 4 to 6 of a type-0 chunk header hold the body length, high byte first: 00 01 2C is
        // 300.
        const int len = (uchar(head[4]) << 16) | (uchar(head[5]) << 8) | uchar(head[6]);
        return head.mid(have.size()) + read(s, len);
    }
    // Without an event loop, waitForBytesWritten is what pushes a piece out, and the sleep keeps
    // it apart from the next. 701 bytes in pieces of 350 go as 350, 350 and 1.
    static void writeSlowly(QTcpSocket* s, const QByteArray& bytes, int piece)
    {
        for (int i = 0; i < bytes.size(); i += piece) {
            s->write(bytes.mid(i, piece));
            s->waitForBytesWritten(5000);
            QThread::msleep(15);
        }
    }
};

}

TEST(RTMPPeerScript, WritesTheWholeOpeningAndReadsRepliesInPieces)
{
    LogCapture logs;
    ScriptedServer server(TestEnv::freePort());
    server.start();
    QElapsedTimer t;
    t.start();
    // Ends early if the thread has already finished, as it does when listen fails.
    while (!server.listening && server.isRunning() && t.elapsed() < 5000)
        QThread::msleep(10);
    ASSERT_TRUE(server.listening) << server.failure.toStdString();

    RTMPPeer peer(false);
    // Blocks queued before the publish is confirmed go out after the metadata.
    peer.sendQueue()->pushMessage(QByteArray::fromHex("060000000000040801000000AF001210"));
    peer.sendQueue()->pushFrame(8, 23, QByteArray::fromHex("AF0121"));
    peer.connectToServer("127.0.0.1", server.port, "app", "key", 1280, 720);
    ASSERT_EQ(LiveOutcome::wait([&] { return peer.getStatus(); }, 30000), "OK") << server.failure.toStdString();

    QElapsedTimer wait;
    wait.start();
    // Stopping before the queue is empty could cut off the media compared below.
    while (!peer.sendQueue()->isEmpty() && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    peer.stop();
    ASSERT_TRUE(server.wait(20000));
    ASSERT_TRUE(server.failure.isEmpty()) << server.failure.toStdString();

    EXPECT_EQ(server.c0c1, rtmp_handshake_c0c1());
    EXPECT_EQ(server.c2, server.s1); // C2 echoes S1 as received
    EXPECT_EQ(server.control, rtmp_set_chunk_size_message() + rtmp_user_control_message(4, 1)
                                  + rtmp_user_control_message(0, 1));
    // The connect body contains the port, so it is built with the port picked for this run.
    EXPECT_EQ(server.connect, command(3, 0, 20, rtmp_connect_body("app", "127.0.0.1", server.port)));
    EXPECT_EQ(server.createStream, command(3, 0, 20, rtmp_create_stream_body()));
    EXPECT_TRUE(server.earlyPublish.isEmpty()) << "publish sent before the createStream answer";
    EXPECT_EQ(server.publish, command(8, 1, 20, rtmp_publish_body("key")));

    const QByteArray meta = command(4, 1, 18, rtmp_metadata_body(1280, 720));
    // The queued message passes unchanged. The frame gets a type-1 header: 46 is chunk stream 6,
    // 000017 the 23 ms step, 000003 the length, 08 the type.
    const QByteArray media = QByteArray::fromHex("060000000000040801000000AF001210")
                             + QByteArray::fromHex("46000017000003" "08" "AF0121");
    const QByteArray bye = command(3, 0, 20, rtmp_delete_stream_body());
    // One comparison covers content and order, and would show stray bytes too. Hex keeps a
    // mismatch readable.
    EXPECT_EQ(server.afterPublish.toHex(), (meta + media + bye).toHex());
}

TEST(RTMPPeerScript, PublishesOnTheMessageStreamTheServerGave)
{
    // createStream answers 5: the publish, the metadata, the media messages'
    // type-0 headers and deleteStream name stream 5; the rest is as always.
    LogCapture logs;
    ScriptedRtmpServer server(ScriptedRtmpServer::Play::Publish, QString(), 5);
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    RTMPPeer peer(false);
    // Its header names stream 1 (01000000, low byte first), yet 05000000 is expected on the wire.
    peer.sendQueue()->pushMessage(QByteArray::fromHex("060000000000040801000000AF001210"));
    peer.sendQueue()->pushFrame(8, 23, QByteArray::fromHex("AF0121"));
    peer.sendQueue()->pushFrame(9, 0, QByteArray::fromHex("1700000000"));
    peer.connectToServer("127.0.0.1", server.port(), "app", "key", 640, 360);
    ASSERT_EQ(LiveOutcome::wait([&] { return peer.getStatus(); }, 30000), "OK");
    EXPECT_EQ(peer.messageStreamId(), 5u);
    // An empty queue is not enough: bytes taken from it may still wait in the peer.
    ASSERT_TRUE(EventWait::spinUntil([&] { return peer.sendQueue()->isEmpty() && peer.unsentBytes() == 0; }, 5000));
    peer.stop();
    ASSERT_TRUE(EventWait::spinUntil([&] { return server.clientClosed(); }, 5000));
    server.stop();
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();

    EXPECT_EQ(server.publishCommand(), command(8, 5, 20, rtmp_publish_body("key")));
    const QByteArray meta = command(4, 5, 18, rtmp_metadata_body(640, 360));
    // The second message has a type-1 header, which carries no stream id, so it is the same as for
    // stream 1. The video frame starts with a full type-0 header and therefore names 5.
    const QByteArray media = QByteArray::fromHex("060000000000040805000000AF001210")
                             + QByteArray::fromHex("46000017000003" "08" "AF0121")
                             + QByteArray::fromHex("060000000000050905000000" "1700000000");
    // The command itself travels on stream 0; the 5 is in its body.
    const QByteArray bye = command(3, 0, 20, rtmp_delete_stream_body(5));
    EXPECT_EQ(server.afterPublish().toHex(), (meta + media + bye).toHex());
}
