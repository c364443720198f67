/*
 * Runs one publishing attempt as a state machine driven by socket signals and timers. onConnect
 * sends the first handshake bytes; onIncome passes what arrives to readHandshake until S2 is in,
 * then to the chunk reader, whose messages go through onMessage to onCommand, where an accepted
 * reply sends the next command. After the publish is confirmed, checkPacket rearms itself and
 * moves blocks from the shared queue to the socket. States are compared by order, so their numeric
 * values must follow the sequence of the start. A failure goes through fail, which records the
 * status before it signals.
 */
#include "output/RTMPPeer.h"
#include "output/RtmpChunker.h"
#include "output/RtmpLog.h"
#include "output/RtmpMessages.h"
#include "output/RtmpSendQueue.h"

#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <cmath>
#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

// Each text serves twice: in brackets behind the error number in the status, and alone as the
// reason that failed() carries.
const char* const NotConnected = "RTMP NOT CONNECTED";
const char* const NotConnectedTls = "RTMPS NOT CONNECTED";
const char* const NotConfirmed = "RTMP PUBLISH NOT CONFIRMED";
const char* const NotConfirmedTls = "RTMPS PUBLISH NOT CONFIRMED";
const char* const HandshakeFailed = "RTMP HANDSHAKE FAILED";
const char* const InvalidData = "RTMP INVALID DATA FROM THE SERVER";
const char* const NoStreamId = "RTMP NO STREAM ID";

// Message types a server may send that need nothing from a publisher.
bool harmless(quint8 type)
{
    // Command messages are taken by onMessage before it asks here. A type missing from this list
    // has its bytes counted as invalid, which brings the connection nearer to being dropped.
    switch (type) {
    case 3:  // acknowledgement
    case 4:  // user control (stream begin, ping)
    case 5:  // window acknowledgement size
    case 6:  // set peer bandwidth
    case 8:  // audio
    case 9:  // video
    case 15: // AMF3 data
    case 16: // AMF3 shared object
    case 18: // AMF0 data
    case 19: // AMF0 shared object
    case 22: // aggregate
        return true;
    default:
        return false;
    }
}

constexpr quint8 Amf3Command = 17;
// S0 is the single version byte, so the first wait covers it together with S1; the second wait,
// for S2, is HandshakeSize alone.
constexpr int HandshakeS0S1 = 1 + Rtmp::HandshakeSize;
// Finishing polls faster than the 40 ms of normal sending, so the close follows soon after the
// last byte has left.
constexpr int FinishPollMs = 10;
constexpr int SendLoopMs = 40;
// Caps two separate counters, one for replies logged during the start and one for ignored replies.
constexpr int LoggedReplies = 16;

}

RTMPPeer::RTMPPeer(bool ssl_, QObject* parent)
    : QObject(parent), ssl(ssl_), chunkBuffer(ChunkBufferSize), queue(std::make_shared<RtmpSendQueue>())
{
    // With TLS, connected only records that TCP came up, while onConnect waits for encrypted.
    // Starting the handshake on connected would send it before the session exists.
    if (ssl) {
        sslSock = new QSslSocket(this);
        sock = sslSock;
        // The RTMP handshake starts once the TLS session is up.
        connect(sslSock, &QSslSocket::encrypted, this, &RTMPPeer::onConnect);
        connect(sslSock, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                &RTMPPeer::onSslErrors);
        // Counts bytes after encryption, the same unit as the kernel's queue length. Counting
        // plain bytes here would make the subtraction in noteServerProgress wrong.
        connect(sslSock, &QSslSocket::encryptedBytesWritten, this, &RTMPPeer::onWrittenToKernel);
        connect(sock, &QAbstractSocket::connected, this, &RTMPPeer::onTcpConnected);
    } else {
        sock = new QTcpSocket(this);
        connect(sock, &QAbstractSocket::connected, this, &RTMPPeer::onTcpConnected);
        connect(sock, &QAbstractSocket::connected, this, &RTMPPeer::onConnect);
        connect(sock, &QIODevice::bytesWritten, this, &RTMPPeer::onWrittenToKernel);
    }
    connect(sock, &QAbstractSocket::disconnected, this, &RTMPPeer::onDisconnect);
    connect(sock, &QIODevice::readyRead, this, &RTMPPeer::onIncome);
    connect(sock, &QAbstractSocket::errorOccurred, this, &RTMPPeer::onSockError);
    // A server that floods the connection fills this much and no more.
    sock->setReadBufferSize(ReadBufferBytes);
    startTimer.setSingleShot(true);
    // A coarse timer may fire 5 % early; the deadline is a promise.
    startTimer.setTimerType(Qt::PreciseTimer);
    connect(&startTimer, &QTimer::timeout, this, &RTMPPeer::onStartDeadline);
}

RTMPPeer::~RTMPPeer()
{
    // Queued media is not sent from here; an owner that wants it delivered has to run finish() or
    // finishNow() first.
    stop();
}

QString RTMPPeer::getStatus() const
{
    // The copy is made under the lock, so a caller on another thread cannot meet a half-changed
    // string.
    QMutexLocker l(&statusLock);
    return status;
}

void RTMPPeer::setStatus(const QString& text)
{
    QMutexLocker l(&statusLock);
    status = text;
}

// Has to be called before connectToServer, as the TLS handshake uses the configuration set by
// then. Each call starts again from the system's list, so a second call replaces the certificates
// added by the first.
void RTMPPeer::addCaCertificates(const QList<QSslCertificate>& certificates)
{
    if (!sslSock)
        return;
    QSslConfiguration conf = sslSock->sslConfiguration();
    conf.setCaCertificates(QSslConfiguration::systemCaCertificates() + certificates);
    sslSock->setSslConfiguration(conf);
}

// For TLS this is already true once TCP is up, before encryption; linkReady is the flag that says
// the handshake could start.
bool RTMPPeer::linkUp() const
{
    return sock->state() == QAbstractSocket::ConnectedState;
}

// ---- connection -----------------------------------------------------------

void RTMPPeer::connectToServer(QString host_, int port_, QString app_, QString key_, int width_, int height_)
{
    // Closed is turned away as well as a running attempt, so a retry needs a new peer.
    if (state != Idle) {
        rtmp_debug(QStringLiteral("RTMP PEER: one connection per publisher"));
        return;
    }
    host = host_;
    port = port_;
    app = app_;
    key = key_;
    width = width_;
    height = height_;
    publishing = false;
    // Set before the socket is started, because onConnect and onSockError ignore their signals
    // while the peer is Idle.
    state = Connecting;

    rtmp_debug(QStringLiteral("need ssl: %1 connect: %2 port: %3 width: %4 height: %5")
                   .arg(ssl)
                   .arg(host)
                   .arg(port)
                   .arg(width)
                   .arg(height));

    startClock.start();
    startTimer.start(startTimeoutMs);
    if (ssl)
        sslSock->connectToHostEncrypted(host, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    else
        sock->connectToHost(host, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void RTMPPeer::onTcpConnected()
{
    tcpConnected = true;
}

void RTMPPeer::onConnect()
{
    if (state != Connecting)
        return;
    rtmp_debug(QStringLiteral("RTMP ON CONNECT"));
    if (ssl)
        rtmp_debug(QStringLiteral("ENCRYPTED: %1").arg(sslSock->isEncrypted()));
    // From here on an error is no longer reported as "not connected" (1010) but as a broken link
    // (1020) or an unconfirmed publish (1030).
    linkReady = true;
    // The state moves on before the write, since readIncoming reads nothing below HandshakeS1.
    state = HandshakeS1;
    writeAndFlush(rtmp_handshake_c0c1());
    rtmp_debug(QStringLiteral("s 10"));
    // Bytes that came in while the state was still Connecting were left in the socket, so they are
    // picked up now.
    if (sock->bytesAvailable() > 0)
        onIncome();
}

void RTMPPeer::onSslErrors(const QList<QSslError>& errors)
{
    // Only logs. Since the errors are not ignored, QSslSocket ends the handshake itself and the
    // failure arrives through onSockError.
    for (const QSslError& e : errors)
        rtmp_log(QStringLiteral("RTMPS CERTIFICATE ERROR: %1").arg(e.errorString()));
}

void RTMPPeer::onDisconnect()
{
    rtmp_debug(QStringLiteral("RTMP ON DISCONNECT"));
    if (state == Closed || state == Idle)
        return;
    // Normally the socket's error came first and this does nothing.
    const QString text = sock->errorString();
    // The first argument becomes the stored status with its error number, the second the plain
    // reason for the user.
    fail(QStringLiteral("ERROR: 1020 (") + text + ")", text);
}

void RTMPPeer::onSockError(QAbstractSocket::SocketError error)
{
    // A timeout error can come from a wait that ran out, such as waitForBytesWritten in finishNow,
    // and does not mean a broken link. A connect that takes too long is covered by startTimer.
    if (state == Closed || state == Idle || error == QAbstractSocket::SocketTimeoutError)
        return;
    const QString text = sock->errorString();
    rtmp_debug(QStringLiteral("RTMP SOCKET ERROR %1 IN STATE %2: %3").arg(int(error)).arg(int(state)).arg(text));
    if (!linkReady) {
        // A TLS session refused after the TCP connection was made keeps the
        // socket's reason (the certificate error).
        if (ssl && tcpConnected) {
            fail(QStringLiteral("ERROR: 1020 (") + text + ")", text);
            return;
        }
        // The host was not reached: an RTMPS peer ends with "ERROR: 1010.1 (RTMPS NOT CONNECTED)",
        // a plain one with "ERROR: 1010 (RTMP NOT CONNECTED)".
        const QString what = QLatin1String(ssl ? NotConnectedTls : NotConnected);
        fail(QStringLiteral("ERROR: ") + (ssl ? "1010.1 (" : "1010 (") + what + ")", what);
        return;
    }
    // What the server said before it closed counts first: a refusal, then the close.
    if (sock->bytesAvailable() > 0)
        readIncoming(int(ReadBufferBytes) * 4);
    // A refusal among those last bytes has already closed the peer with the server's own code,
    // which is more use than the socket's text.
    if (state == Closed)
        return;
    fail(QStringLiteral("ERROR: 1020 (") + text + ")", text);
}

void RTMPPeer::onStartDeadline()
{
    // The order of the states makes this cover Finishing and Closed too.
    if (state >= Publishing)
        return;
    rtmp_log(QStringLiteral("RTMP START: no publish within %1 ms (state %2)").arg(startTimeoutMs).arg(int(state)));
    if (!linkReady) {
        const QString what = QLatin1String(ssl ? NotConnectedTls : NotConnected);
        fail(QStringLiteral("ERROR: ") + (ssl ? "1010.1 (" : "1010 (") + what + ")", what);
        return;
    }
    // The link was up but the replies did not get as far as the publish, for example "ERROR: 1030
    // (RTMP PUBLISH NOT CONFIRMED)" on a plain connection.
    const QString what = QLatin1String(ssl ? NotConfirmedTls : NotConfirmed);
    fail(QStringLiteral("ERROR: ") + (ssl ? "1030.1 (" : "1030 (") + what + ")", what);
}

void RTMPPeer::fail(const QString& status_, const QString& reason)
{
    // Several paths can report the same break, for example the socket's error and then its
    // disconnect; only the first one sets the status and emits.
    if (state == Closed)
        return;
    // Must be read before the state is overwritten: whoever called finish() waits for finished(),
    // so a break while finishing ends with that signal instead of failed().
    const bool wasFinishing = state == Finishing;
    startTimer.stop();
    state = Closed;
    publishing = false;
    // Stored before the signal goes out, so a receiver that asks getStatus() sees the final text.
    // Server and socket texts pass through the mask because they may contain the stream key.
    setStatus(rtmp_mask_secret(status_, key));
    rtmp_log(getStatus());
    // Nothing more from this connection.
    sock->disconnect(this);
    // Drops unsent data at once. The signals are cut first, otherwise the abort would come back
    // through onDisconnect. Callers such as readIncoming and handleData still read the state after
    // fail returns, so a receiver must not delete the peer directly in its slot.
    sock->abort();
    if (wasFinishing)
        emit finished();
    else
        emit failed(rtmp_mask_secret(reason, key));
}

// ---- stop -----------------------------------------------------------------

void RTMPPeer::stop()
{
    startTimer.stop();
    if (state == Closed)
        return;
    if (state == Idle) {
        // An unused peer becomes Closed too, so a later connectToServer is refused.
        state = Closed;
        return;
    }
    rtmp_debug(QStringLiteral("RTMP Peer STOP"));
    // Worked out before the state is overwritten. Below ConnectSent the server still expects
    // handshake bytes, and a deleteStream would be taken for part of them.
    const bool opened = state >= ConnectSent && linkUp();
    state = Closed;
    publishing = false;
    if (opened) {
        rtmp_deletestream();
        sock->flush();
    }
    // Cut before closing, so the disconnect does not run onDisconnect. stop() itself emits neither
    // finished() nor failed().
    sock->disconnect(this);
    sock->close();
}

void RTMPPeer::finish(int budgetMs)
{
    // A second finish() while Finishing also lands here and cuts the first one short. The zero
    // timer delivers finished() after this call has returned.
    if (state != Publishing) {
        stop();
        QTimer::singleShot(0, this, &RTMPPeer::finished);
        return;
    }
    rtmp_debug(QStringLiteral("RTMP FINISH: %1 messages queued").arg(queue->count()));
    state = Finishing;
    // Tells the feeds that read isPublishing() to stop, while the state Finishing lets checkPacket
    // go on emptying the queue.
    publishing = false;
    finishBudgetMs = budgetMs;
    finishClock.start();
    // Sends now instead of waiting for the next 40 ms turn. With nothing queued and nothing
    // unsent, this call completes the finish itself, and finished() arrives before finish returns.
    checkPacket();
}

void RTMPPeer::finishNow(int budgetMs)
{
    if (state != Publishing && state != Finishing) {
        stop();
        return;
    }
    state = Finishing;
    publishing = false;
    QElapsedTimer t;
    t.start();
    // Never negative, because waitForBytesWritten takes -1 as "no time limit". With a budget of
    // 500 ms and 620 ms gone the result is 0 and the loops end.
    auto left = [&] { return int(qMax<qint64>(0, budgetMs - t.elapsed())); };
    while (left() > 0 && linkUp()) {
        const QByteArray block = queue->takeBlock(SendBlockBytes);
        if (block.isEmpty())
            break;
        sock->write(block);
        // Lets the socket's buffer fall back to the high-water mark before the next block, so the
        // whole queue is not copied into it at once. A wait that fails or times out ends the inner
        // loop.
        while (unsentBytes() > highWater && left() > 0 && sock->waitForBytesWritten(left())) {
        }
    }
    while (unsentBytes() > 0 && left() > 0 && linkUp() && sock->waitForBytesWritten(left())) {
    }
    // If the link broke during a wait, fail has already closed the peer and emitted finished();
    // completeFinish then returns without a second signal.
    completeFinish();
}

void RTMPPeer::completeFinish()
{
    if (state == Closed)
        return;
    // Counted before deleteStream is written, so the log shows only media and earlier data that
    // stayed behind.
    const int left = queue->count();
    if (left > 0 || unsentBytes() > 0)
        rtmp_log(QStringLiteral("RTMP STOP: %1 messages and %2 bytes not sent in time").arg(left).arg(unsentBytes()));
    const bool up = linkUp();
    state = Closed;
    if (up) {
        rtmp_deletestream();
        sock->flush();
    }
    sock->disconnect(this);
    sock->close();
    emit finished();
}

// ---- handshake and commands ----------------------------------------------

void RTMPPeer::writeAndFlush(const QByteArray& bytes)
{
    // The flush passes the bytes to the kernel now rather than when the event loop next runs.
    sock->write(bytes);
    sock->flush();
}

bool RTMPPeer::readHandshake()
{
    // Returns false only when the handshake failed; true means either that more bytes are needed
    // or that a stage is complete, and the state tells which.
    const int total = state == HandshakeS1 ? HandshakeS0S1 : Rtmp::HandshakeSize;
    // Reads only what this stage lacks: with 1000 bytes collected, total - 1000 are asked for.
    // Bytes behind S2 already belong to chunked messages and must stay in the socket for the
    // reader.
    handshake += sock->read(total - handshake.size());
    if (handshake.size() < total)
        return true;
    if (state == HandshakeS1) {
        if (uchar(handshake[0]) != 3) {
            rtmp_log(QStringLiteral("RTMP HANDSHAKE: the server speaks version %1").arg(uchar(handshake[0])));
            fail(QStringLiteral("ERROR: 1030 (") + HandshakeFailed + ")", QLatin1String(HandshakeFailed));
            return false;
        }
        rtmp_debug(QStringLiteral("s 20"));
        state = HandshakeS2;
        writeAndFlush(handshake.mid(1)); // C2 echoes S1
        rtmp_debug(QStringLiteral("s 30"));
        // The same buffer collects S2 next, so S1 must be gone or the length check would be met
        // too early.
        handshake.clear();
        return true;
    }
    handshake.clear();
    // The chunk size is announced first, so the server knows it before any longer message arrives;
    // connect goes last because its reply drives the rest of the start.
    send_chunk_size();
    send_AAA();
    send_BBB();
    rtmp_connect();
    return true;
}

void RTMPPeer::send_chunk_size()
{
    writeAndFlush(rtmp_set_chunk_size_message());
}

void RTMPPeer::send_AAA()
{
    writeAndFlush(rtmp_user_control_message(4, 1));
}

void RTMPPeer::send_BBB()
{
    writeAndFlush(rtmp_user_control_message(0, 1));
}

void RTMPPeer::send_body(const QByteArray& body, uchar chunkStream, quint32 messageStream, uchar type)
{
    // An empty body means the message could not be built. The commands set their state before they
    // call this, so an unsent one leaves the start waiting until the deadline ends it.
    if (body.isEmpty()) {
        rtmp_log(QStringLiteral("RTMP: message of type %1 not sent (a text is too long)").arg(type));
        return;
    }
    // Uses the same zero header arguments as the write below, so the check covers the chunk
    // headers as well as the body. A message that exactly fills the buffer still goes out.
    if (rtmp_message_size(body.size(), 0, 0) > int(chunkBuffer.size())) {
        rtmp_log(QStringLiteral("RTMP: message of %1 bytes too large for the chunk buffer").arg(body.size()));
        return;
    }
    const int n = rtmp_write_message(chunkBuffer.data(), chunkStream, 0, 0,
                                     reinterpret_cast<const uint8_t*>(body.constData()), body.size(), type,
                                     messageStream);
    sock->write(reinterpret_cast<const char*>(chunkBuffer.data()), n);
    sock->flush();
}

void RTMPPeer::send_packet(uchar* body, int len, uchar chunkStream, uchar messageStream, uchar type)
{
    // Wraps the caller's memory without copying it, so body must stay valid until this returns.
    // The stream id is one byte here; larger ids go through send_body directly.
    send_body(QByteArray::fromRawData(reinterpret_cast<const char*>(body), len), chunkStream, messageStream, type);
}

void RTMPPeer::rtmp_connect()
{
    state = ConnectSent;
    rtmp_debug(QStringLiteral("RTMP CONNECT"));
    // The branches differ only in what they log; the connect message is built the same way for
    // every app name.
    if (app == QLatin1String("live2")) {
        rtmp_debug(QStringLiteral("APP NAME - live2"));
    } else if (app == QLatin1String("live2?backup=1")) {
        rtmp_debug(QStringLiteral("APP NAME - live2?backup=1"));
    } else {
        rtmp_debug(QStringLiteral("RTMP APP NAME  - ") + app);
        rtmp_debug(QStringLiteral("swfUrl:") + rtmp_tc_url(host, port, app));
    }
    // Message stream 0 is the connection itself; no stream exists before createStream is answered.
    send_body(rtmp_connect_body(app, host, port), Rtmp::CommandChunkStream, 0, Rtmp::CommandMessage);
}

void RTMPPeer::rtmp_createstream()
{
    // Decides how the next reply is read, since its transaction id is the same as that of connect.
    state = CreateStreamSent;
    send_body(rtmp_create_stream_body(), Rtmp::CommandChunkStream, 0, Rtmp::CommandMessage);
}

void RTMPPeer::rtmp_deletestream()
{
    // Makes later replies and send loop turns do nothing. The socket stays open here; stop and
    // completeFinish close it themselves afterwards.
    state = Closed;
    send_body(rtmp_delete_stream_body(streamId), Rtmp::CommandChunkStream, 0, Rtmp::CommandMessage);
}

void RTMPPeer::rtmp_publish()
{
    state = PublishSent;
    rtmp_debug(QStringLiteral("RTMP PUBLSIH STREAM:") + rtmp_mask_key(key));
    send_body(rtmp_publish_body(key), Rtmp::PublishChunkStream, streamId, Rtmp::CommandMessage);
}

void RTMPPeer::send_metadata()
{
    send_body(rtmp_metadata_body(width, height), Rtmp::DataChunkStream, streamId, Rtmp::DataMessage);
}

// ---- replies -----------------------------------------------------------------

void RTMPPeer::onIncome()
{
    readPosted = false;
    readIncoming(ReadBytesPerTurn);
    // The rest on the next turn, so that a flood never holds the window.
    if (state != Closed && state != Idle && sock->bytesAvailable() > 0 && !readPosted) {
        // readyRead is not repeated for bytes that are already buffered, so without this posted
        // call the rest would wait until the server sends more.
        readPosted = true;
        QTimer::singleShot(0, this, &RTMPPeer::onIncome);
    }
}

void RTMPPeer::readIncoming(int budget)
{
    // The state is checked on each round because a message may close the peer. Handshake bytes do
    // not count against the budget; their number is fixed.
    while (state >= HandshakeS1 && state < Closed && budget > 0 && sock->bytesAvailable() > 0) {
        if (state == HandshakeS1 || state == HandshakeS2) {
            if (!readHandshake())
                return;
            continue;
        }
        // A full turn of 1 MiB is thus read in at most 16 pieces when each brings 64 KiB, and
        // handled piece by piece.
        const QByteArray data = sock->read(qMin(budget, 64 * 1024));
        budget -= data.size();
        handleData(data);
    }
}

void RTMPPeer::handleData(const QByteArray& data)
{
    messages.clear();
    // The reader keeps its own count of bad bytes. If feeding raised it, noteInvalid(0) adds
    // nothing but checks the new total against the limit.
    const qint64 invalidBefore = reader.invalidBytes();
    reader.feed(data.constData(), data.size(), &messages);
    for (const RtmpChunkReader::Message& m : messages) {
        // An earlier message of the same batch may have failed the connection; the rest must not
        // act on a closed peer.
        if (state == Closed)
            return;
        onMessage(m);
    }
    messages.clear();
    if (state != Closed && reader.invalidBytes() > invalidBefore)
        noteInvalid(0);
}

void RTMPPeer::onMessage(const RtmpChunkReader::Message& m)
{
    if (m.type == Rtmp::CommandMessage || m.type == Amf3Command) {
        // An AMF3 command is AMF0 after a leading zero byte.
        const QByteArray body = m.type == Amf3Command && !m.body.isEmpty() && m.body[0] == 0 ? m.body.mid(1) : m.body;
        std::vector<Amf0Reader::Value> values;
        if (body.isEmpty() || !Amf0Reader::readAll(body, &values) || values.empty() || !values[0].isString()) {
            // The extra 1 makes an empty message cost something too, otherwise a server could send
            // them without ever reaching the limit.
            noteInvalid(m.body.size() + 1);
            return;
        }
        onCommand(values);
        return;
    }
    if (!harmless(m.type))
        noteInvalid(m.body.size() + 1);
}

QString RTMPPeer::shown(const QString& serverText) const
{
    // A server's words go into status texts and logs: printable, short, and
    // never the stream key.
    QString text = serverText.left(200);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return rtmp_mask_secret(text.trimmed(), key);
}

void RTMPPeer::onCommand(const std::vector<Amf0Reader::Value>& values)
{
    const QString name = values[0].text;
    // A missing or non-numeric transaction id becomes -1, which matches neither command.
    const double txn = values.size() > 1 && values[1].isNumber() ? values[1].number : -1;
    const Amf0Reader::Value* info = nullptr;
    // Takes the first object after the transaction id that has a level or a code. A connect reply
    // may carry a server properties object first, which has neither and is passed over.
    for (size_t i = 2; i < values.size() && !info; ++i)
        if (values[i].isObject() && (values[i].property("level") || values[i].property("code")))
            info = &values[i];
    const QString level = info ? info->stringProperty("level") : QString();
    const QString code = info ? shown(info->stringProperty("code")) : QString();
    const QString description = info ? shown(info->stringProperty("description")) : QString();
    // The replies of the start, not what a server may send without end.
    if (state < Publishing && loggedReplies++ < LoggedReplies)
        rtmp_debug(QStringLiteral("resp: %1 %2 %3 %4 %5").arg(shown(name)).arg(txn).arg(shown(level), code, description));

    const bool reply = name == QLatin1String("_result") || name == QLatin1String("_error");
    // A _result whose info has level "error" counts as a refusal just like _error.
    const bool refused = name == QLatin1String("_error") || level == QLatin1String("error");
    // connect and createStream both go out with transaction id 1, one after the other.
    if (reply && txn == 1 && state == ConnectSent) {
        if (refused) {
            refuse(QStringLiteral("CONNECT"), code, description);
            return;
        }
        rtmp_debug(QStringLiteral("resp: netconnect - succes"));
        rtmp_createstream();
        return;
    }
    if (reply && txn == 1 && state == CreateStreamSent) {
        if (refused) {
            refuse(QStringLiteral("CREATESTREAM"), code, description);
            return;
        }
        double id = -1;
        for (size_t i = 2; i < values.size(); ++i)
            if (values[i].isNumber()) {
                id = values[i].number;
                break;
            }
        // Written as a negated range so that NaN, which fails every comparison, is rejected too.
        // The initial -1 (no number found), 0 and 1.5 are refused; 1 and 4294967295 pass.
        if (!(id >= 1 && id <= 4294967295.0 && std::floor(id) == id)) {
            rtmp_log(QStringLiteral("RTMP CREATESTREAM: no usable stream id in the reply (%1)").arg(id));
            fail(QStringLiteral("ERROR: 1030 (") + NoStreamId + ")", QLatin1String(NoStreamId));
            return;
        }
        streamId = quint32(id);
        // Set before publish goes out, so the queue knows the stream by the time media is taken
        // from it.
        queue->setMessageStreamId(streamId);
        rtmp_debug(QStringLiteral("resp: net create stream - succes (stream %1)").arg(streamId));
        rtmp_publish();
        return;
    }
    if (name == QLatin1String("onStatus") && level == QLatin1String("error")) {
        // Before the publish an error refuses the current step; while live it breaks the
        // connection. While Finishing neither branch applies and the queue goes on emptying.
        if (state < Publishing) {
            refuse(state == PublishSent ? QStringLiteral("PUBLISH") : QStringLiteral("CONNECT"), code, description);
        } else if (state == Publishing) {
            rtmp_log(QStringLiteral("RTMP SERVER ERROR WHILE LIVE: %1 %2").arg(code, description));
            const QString what = code.isEmpty() ? QStringLiteral("RTMP SERVER ERROR") : code;
            fail(QStringLiteral("ERROR: 1020 (") + what + ")", description.isEmpty() ? what : what + ": " + description);
        }
        return;
    }
    // Accepted only in PublishSent, so a repeated start status does not send the metadata or emit
    // published() again.
    if (name == QLatin1String("onStatus") && state == PublishSent
        && code == QLatin1String("NetStream.Publish.Start")) {
        onPublishStart();
        return;
    }
    if (reply && ignoredReplies++ < LoggedReplies)
        rtmp_debug(QStringLiteral("RTMP REPLY IGNORED: %1 with transaction %2 in state %3")
                       .arg(shown(name))
                       .arg(txn)
                       .arg(int(state)));
}

void RTMPPeer::onPublishStart()
{
    rtmp_debug(QStringLiteral("resp: net publish stream - succes"));
    startTimer.stop();
    state = Publishing;
    publishing = true;
    setStatus(QStringLiteral("OK"));
    rtmp_log(QStringLiteral("RTMP PUBLISHING after %1 ms").arg(startClock.elapsed()));
    // Written straight to the socket, while queued media waits for the first send loop turn, so
    // the metadata precedes it even if a feed is already queueing.
    send_metadata();
    // Starts the stall clock; checkPacket measures against it from its first turn.
    onProgress();
    armSendLoop(0);
    emit published();
}

void RTMPPeer::refuse(const QString& step, const QString& code, const QString& description)
{
    const QString what = code.isEmpty() ? QStringLiteral("RTMP %1 REFUSED").arg(step) : code;
    rtmp_log(QStringLiteral("RTMP SERVER REFUSED THE %1: %2%3")
                 .arg(step, code.isEmpty() ? QStringLiteral("no code") : code,
                      description.isEmpty() ? QString() : " (" + description + ")"));
    // Code "NetStream.Publish.BadName" with description "in use" gives the status "ERROR: 1030
    // (NetStream.Publish.BadName)" and the reason "NetStream.Publish.BadName: in use".
    fail(QStringLiteral("ERROR: 1030 (") + what + ")", description.isEmpty() ? what : what + ": " + description);
}

void RTMPPeer::noteInvalid(qint64 bytes)
{
    ownInvalid += bytes;
    const qint64 total = invalidBytes();
    if (!invalidLogged && total > 0) {
        invalidLogged = true;
        rtmp_log(QStringLiteral("RTMP: the server sends data that is not RTMP; ignored"));
    }
    // Exactly 65536 bytes are still tolerated; the next one drops the connection.
    if (total <= MaxInvalidBytes)
        return;
    rtmp_log(QStringLiteral("RTMP: %1 bytes from the server were not RTMP; the connection is dropped").arg(total));
    const bool live = state >= Publishing;
    fail(QStringLiteral("ERROR: ") + (live ? "1020 (" : "1030 (") + InvalidData + ")", QLatin1String(InvalidData));
}

// ---- send loop -------------------------------------------------------------

qint64 RTMPPeer::unsentBytes() const
{
    // With TLS, data can wait in two places: as plain bytes not yet encrypted and as encrypted
    // bytes not yet written. The kernel's queue is not included.
    return sock->bytesToWrite() + (sslSock ? sslSock->encryptedBytesToWrite() : 0);
}

qint64 RTMPPeer::kernelQueuedBytes() const
{
    // Written to the kernel but not yet acknowledged by the server's TCP.
    int queued = 0;
    const qintptr fd = sock->socketDescriptor();
    // Without a usable descriptor the answer is 0, which noteServerProgress reads as everything
    // written having been taken.
    if (fd < 0 || ::ioctl(int(fd), SIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

void RTMPPeer::onWrittenToKernel(qint64 bytes)
{
    writtenToKernel += quint64(bytes);
}

void RTMPPeer::onProgress()
{
    progressClock.start();
}

void RTMPPeer::noteServerProgress()
{
    // What the server took: the bytes its TCP acknowledged. An empty Qt
    // buffer says nothing, the kernel's send queue holds megabytes.
    const qint64 queued = kernelQueuedBytes();
    // With 900000 bytes written and 300000 still queued, the server has taken 600000; the same
    // result at the next check means no progress. qMin keeps the unsigned subtraction from
    // wrapping when the kernel reports more than has been counted so far.
    const quint64 taken = writtenToKernel - quint64(qMin<qint64>(queued, qint64(writtenToKernel)));
    // An idle connection counts as progress as well, since a server cannot stall when nothing
    // waits for it.
    if (taken != takenByServer || (queued == 0 && unsentBytes() == 0))
        onProgress();
    takenByServer = taken;
}

void RTMPPeer::armSendLoop(int ms)
{
    // While a turn is pending, a further request is dropped together with its delay.
    if (loopArmed)
        return;
    loopArmed = true;
    QTimer::singleShot(ms, this, &RTMPPeer::checkPacket);
}

void RTMPPeer::checkPacket()
{
    loopArmed = false;
    if (state != Publishing && state != Finishing)
        return;
    // A socket that the server closed may still be open with data it can no
    // longer deliver: the socket's error ends the loop, or the stop.
    if (!sock->isOpen() || !linkUp()) {
        // While finishing, a lost link ends the stop here. While publishing, the loop just stops
        // without rearming.
        if (state == Finishing)
            completeFinish();
        return;
    }
    if (state == Publishing) {
        // Updated before the test below, so bytes acknowledged since the last turn still reset the
        // clock in time.
        noteServerProgress();
        if (progressClock.elapsed() >= stallTimeoutMs) {
            // The server takes nothing while data waits: the stream is not
            // going out, whatever the socket says.
            const QString what = QStringLiteral("RTMP SERVER ACCEPTED NO DATA FOR %1 S")
                                     .arg(QString::number(progressClock.elapsed() / 1000.0, 'f', 1));
            rtmp_log(QStringLiteral("RTMP STALLED: %1 bytes unsent, %2 bytes unacknowledged, %3 pictures dropped")
                         .arg(unsentBytes())
                         .arg(kernelQueuedBytes())
                         .arg(queue->droppedVideoFrames()));
            fail(QStringLiteral("ERROR: 1020 (") + what + ")", what);
            return;
        }
    }
    for (;;) {
        // Bounded: the socket buffer takes no more while the uplink is behind,
        // so the send list fills up and drops video by its own rule.
        if (unsentBytes() >= highWater)
            break;
        // The mark is tested before a block is taken, so the socket may end up over it by one
        // block.
        pending = queue->takeBlock(SendBlockBytes);
        if (pending.isEmpty())
            break;
        sock->write(pending);
        sock->flush();
        pending.clear();
    }
    if (state == Finishing) {
        // Done when both the queue and the socket's buffers are empty, or when the budget is used
        // up; completeFinish logs what is left.
        if ((queue->isEmpty() && unsentBytes() == 0) || finishClock.elapsed() >= finishBudgetMs) {
            completeFinish();
            return;
        }
        armSendLoop(FinishPollMs);
        return;
    }
    armSendLoop(SendLoopMs);
}
