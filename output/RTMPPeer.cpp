#include "output/RTMPPeer.h"
#include "core/IManager.h"
#include "output/RtmpChunker.h"
#include "output/RtmpLog.h"
#include "output/RtmpMessages.h"
#include "output/RtmpSendQueue.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace {

const char* const NotConnected = "ERROR: 1010 (RTMP NOT CONNECTED)";
const char* const NotConnectedTls = "ERROR: 1010.1 (RTMPS NOT CONNECTED)";
const char* const NotConfirmed = "ERROR: 1030 (RTMP PUBLISH NOT CONFIRMED)";
const char* const NotConfirmedTls = "ERROR: 1030.1 (RTMPS PUBLISH NOT CONFIRMED)";

}

RTMPPeer::RTMPPeer(bool ssl_, QObject* parent)
    : QObject(parent), ssl(ssl_), chunkBuffer(ChunkBufferSize), queue(std::make_shared<RtmpSendQueue>())
{
    if (ssl) {
        sslSock = new QSslSocket(this);
        sock = sslSock;
        // The RTMP handshake starts once the TLS session is up.
        connect(sslSock, &QSslSocket::encrypted, this, &RTMPPeer::onConnect);
        connect(sslSock, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                &RTMPPeer::onSslErrors);
        connect(sock, &QAbstractSocket::connected, this, &RTMPPeer::onTcpConnected);
    } else {
        sock = new QTcpSocket(this);
        connect(sock, &QAbstractSocket::connected, this, &RTMPPeer::onTcpConnected);
        connect(sock, &QAbstractSocket::connected, this, &RTMPPeer::onConnect);
    }
    connect(sock, &QAbstractSocket::disconnected, this, &RTMPPeer::onDisconnect);
    connect(sock, &QIODevice::readyRead, this, &RTMPPeer::onIncome);
    connect(sock, &QAbstractSocket::errorOccurred, this, &RTMPPeer::onSockError);
}

RTMPPeer::~RTMPPeer()
{
    stop();
}

QString RTMPPeer::getStatus() const
{
    QMutexLocker l(&statusLock);
    return status;
}

void RTMPPeer::setStatus(const QString& text)
{
    QMutexLocker l(&statusLock);
    status = text;
}

void RTMPPeer::addCaCertificates(const QList<QSslCertificate>& certificates)
{
    if (!sslSock)
        return;
    QSslConfiguration conf = sslSock->sslConfiguration();
    conf.setCaCertificates(QSslConfiguration::systemCaCertificates() + certificates);
    sslSock->setSslConfiguration(conf);
}

bool RTMPPeer::linkUp() const
{
    return sock->state() == QAbstractSocket::ConnectedState;
}

// ---- connection -----------------------------------------------------------

bool RTMPPeer::connectToServer(QString host_, int port_, QString app_, QString key_, int width_, int height_)
{
    host = host_;
    port = port_;
    app = app_;
    key = key_;
    width = width_;
    height = height_;
    publishing = false;
    state = 0;
    repliesEnabled = false;
    tcpConnected = false;
    linkReady = false;
    replyText.clear();

    rtmp_debug(QStringLiteral("need ssl: %1 connect: %2 port: %3 width: %4 height: %5")
                   .arg(ssl)
                   .arg(host)
                   .arg(port)
                   .arg(width)
                   .arg(height));

    bool up;
    if (ssl) {
        sslSock->connectToHostEncrypted(host, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        up = sslSock->waitForEncrypted(waitMs);
    } else {
        sock->connectToHost(host, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        up = sock->waitForConnected(waitMs);
    }
    if (!up || !linkReady) {
        // A TLS session refused after the TCP connection was made keeps the
        // socket's reason (the certificate error) in the "ERROR: 1020" text.
        const bool keepReason = ssl && tcpConnected && getStatus().startsWith(QLatin1String("ERROR: 1020"));
        rtmp_debug(ssl ? QStringLiteral("RTMPS NOT CONNECTED") : QStringLiteral("RTMP NOT CONNECTED"));
        if (!keepReason)
            setStatus(QLatin1String(ssl ? NotConnectedTls : NotConnected));
        stop();
        return false;
    }

    start_rtmp_flow();

    // A start counts only once the server confirmed the publish.
    QElapsedTimer timer;
    timer.start();
    while (state != 40 && linkUp() && timer.elapsed() < waitMs) {
        if (sock->bytesAvailable() > 0) {
            onIncome();
            continue;
        }
        sock->waitForReadyRead(int(qMax<qint64>(1, waitMs - timer.elapsed())));
    }
    if (state != 40) {
        rtmp_debug(QStringLiteral("RTMP PUBLISH NOT CONFIRMED IN STATE %1").arg(state));
        if (!getStatus().startsWith(QLatin1String("ERROR: ")))
            setStatus(QLatin1String(ssl ? NotConfirmedTls : NotConfirmed));
        stop();
        return false;
    }
    return true;
}

void RTMPPeer::onTcpConnected()
{
    tcpConnected = true;
}

void RTMPPeer::onConnect()
{
    rtmp_debug(QStringLiteral("RTMP ON CONNECT"));
    if (ssl)
        rtmp_debug(QStringLiteral("ENCRYPTED: %1").arg(sslSock->isEncrypted()));
    // The handshake runs in connectToServer once the wait for the connection
    // has returned, not inside the socket's own signal.
    linkReady = true;
}

void RTMPPeer::onSslErrors(const QList<QSslError>& errors)
{
    for (const QSslError& e : errors)
        rtmp_log(QStringLiteral("RTMPS CERTIFICATE ERROR: %1").arg(e.errorString()));
}

void RTMPPeer::onDisconnect()
{
    rtmp_debug(QStringLiteral("RTMP ON DISCONNECT"));
}

void RTMPPeer::onSockError(QAbstractSocket::SocketError error)
{
    // A blocking wait that runs out says nothing about the connection; the
    // step that waited reports its own failure.
    if (error == QAbstractSocket::SocketTimeoutError) {
        rtmp_debug(QStringLiteral("RTMP SOCKET WAIT TIMED OUT IN STATE %1").arg(state));
        return;
    }
    const QString text = sock->errorString();
    rtmp_debug(QStringLiteral("RTMP SOCKET ERROR %1: %2").arg(int(error)).arg(text));
    setStatus(QStringLiteral("ERROR: 1020 (") + text + ")");
    if (global_manager)
        global_manager->emitConnectionError(text);
}

void RTMPPeer::stop()
{
    if (!sock || !sock->isOpen())
        return;
    rtmp_debug(QStringLiteral("RTMP Peer STOP"));
    state = 50;
    publishing = false;
    if (linkUp()) {
        rtmp_deletestream();
        sock->flush();
    }
    sock->disconnect();
    sock->close();
}

// ---- handshake and commands ----------------------------------------------

void RTMPPeer::writeAndFlush(const QByteArray& bytes)
{
    sock->write(bytes);
    sock->flush();
}

void RTMPPeer::start_rtmp_flow()
{
    make_handshake();
    rtmp_connect();
}

bool RTMPPeer::wait_bytes(int n)
{
    for (int i = 0; i < HandshakeWaits && sock->bytesAvailable() < n; ++i) {
        if (!linkUp())
            break;
        sock->waitForReadyRead(waitMs);
    }
    return sock->bytesAvailable() >= n;
}

int RTMPPeer::read_bytes(char* buf, int n)
{
    wait_bytes(n);
    return int(sock->read(buf, n));
}

void RTMPPeer::make_handshake()
{
    writeAndFlush(rtmp_handshake_c0c1());
    rtmp_debug(QStringLiteral("s 10"));

    QByteArray s0s1(1 + Rtmp::HandshakeSize, '\0');
    const int got = qMax(0, read_bytes(s0s1.data(), s0s1.size()));
    rtmp_debug(QStringLiteral("s 20"));
    QByteArray c2 = s0s1.mid(1, Rtmp::HandshakeSize);
    if (got < s0s1.size())
        rtmp_debug(QStringLiteral("RTMP HANDSHAKE: S1 SHORT (%1 BYTES)").arg(got));
    writeAndFlush(c2);

    rtmp_debug(QStringLiteral("s 30"));
    QByteArray s2(Rtmp::HandshakeSize, '\0');
    read_bytes(s2.data(), s2.size());

    send_chunk_size();
    send_AAA();
    send_BBB();
    sock->readAll();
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

void RTMPPeer::send_body(const QByteArray& body, uchar chunkStream, uchar streamId, uchar type)
{
    if (body.isEmpty()) {
        rtmp_log(QStringLiteral("RTMP: message of type %1 not sent (a text is too long)").arg(type));
        return;
    }
    send_packet(reinterpret_cast<uchar*>(const_cast<char*>(body.constData())), body.size(), chunkStream,
                streamId, type);
}

void RTMPPeer::send_packet(uchar* body, int len, uchar chunkStream, uchar streamId, uchar type)
{
    if (rtmp_message_size(len, 0, 0) > int(chunkBuffer.size())) {
        rtmp_log(QStringLiteral("RTMP: message of %1 bytes too large for the chunk buffer").arg(len));
        return;
    }
    const int n = rtmp_write_message(chunkBuffer.data(), chunkStream, 0, 0, body, len, type, streamId);
    sock->write(reinterpret_cast<const char*>(chunkBuffer.data()), n);
    sock->flush();
}

void RTMPPeer::rtmp_connect()
{
    repliesEnabled = true;
    state = 10;
    rtmp_debug(QStringLiteral("RTMP CONNECT"));
    if (app == QLatin1String("live2")) {
        rtmp_debug(QStringLiteral("APP NAME - live2"));
    } else if (app == QLatin1String("live2?backup=1")) {
        rtmp_debug(QStringLiteral("APP NAME - live2?backup=1"));
    } else {
        rtmp_debug(QStringLiteral("RTMP APP NAME  - ") + app);
        rtmp_debug(QStringLiteral("swfUrl:") + rtmp_tc_url(host, port, app));
    }
    send_body(rtmp_connect_body(app, host, port), Rtmp::CommandChunkStream, 0, Rtmp::CommandMessage);
}

void RTMPPeer::rtmp_createstream()
{
    state = 20;
    send_body(rtmp_create_stream_body(), Rtmp::CommandChunkStream, 0, Rtmp::CommandMessage);
}

void RTMPPeer::rtmp_deletestream()
{
    state = 50;
    send_body(rtmp_delete_stream_body(), Rtmp::CommandChunkStream, 0, Rtmp::CommandMessage);
}

void RTMPPeer::rtmp_publish()
{
    state = 30;
    rtmp_debug(QStringLiteral("RTMP PUBLSIH STREAM:") + rtmp_mask_key(key));
    send_body(rtmp_publish_body(key), Rtmp::PublishChunkStream, 1, Rtmp::CommandMessage);
}

void RTMPPeer::send_metadata()
{
    send_body(rtmp_metadata_body(width, height), Rtmp::DataChunkStream, 1, Rtmp::DataMessage);
}

// ---- replies -----------------------------------------------------------------

void RTMPPeer::onIncome()
{
    if (!repliesEnabled)
        return;
    const QByteArray data = sock->readAll();
    for (const char c : data) {
        const uchar u = uchar(c);
        if (u >= 65 && u <= 122)
            replyText.append(QChar(u));
    }
    analyze_rtmp_response();
}

void RTMPPeer::analyze_rtmp_response()
{
    switch (state) {
    case 10:
        if (replyText.contains(QLatin1String("NetConnectionConnectSuccess"))) {
            rtmp_debug(QStringLiteral("resp: netconnect - succes"));
            replyText.clear();
            rtmp_createstream();
        }
        break;
    case 20:
        if (replyText.contains(QLatin1String("_result"))) {
            rtmp_debug(rtmp_mask_secret(replyText, key));
            rtmp_debug(QStringLiteral("resp: net create stream - succes"));
            replyText.clear();
            rtmp_publish();
        }
        break;
    case 30:
        if (replyText.contains(QLatin1String("NetStreamPublishStart"))) {
            rtmp_debug(rtmp_mask_secret(replyText, key));
            rtmp_debug(QStringLiteral("resp: net publish stream - succes"));
            replyText.clear();
            state = 40;
            publishing = true;
            setStatus(QStringLiteral("OK"));
            send_metadata();
            armSendLoop(0);
        }
        break;
    case 40:
        replyText.clear();
        break;
    default:
        break;
    }
}

// ---- send loop -------------------------------------------------------------

qint64 RTMPPeer::unsentBytes() const
{
    return sock->bytesToWrite() + (sslSock ? sslSock->encryptedBytesToWrite() : 0);
}

void RTMPPeer::armSendLoop(int ms)
{
    if (loopArmed)
        return;
    loopArmed = true;
    QTimer::singleShot(ms, this, &RTMPPeer::checkPacket);
}

void RTMPPeer::checkPacket()
{
    loopArmed = false;
    for (;;) {
        // A socket that the server closed may still be open with data it
        // can no longer deliver: the loop ends with the connection.
        if (!sock->isOpen() || sock->state() != QAbstractSocket::ConnectedState)
            return;
        // Bounded: the socket buffer takes no more while the uplink is behind,
        // so the send list fills up and drops video by its own rule.
        if (unsentBytes() >= highWater) {
            armSendLoop(40);
            return;
        }
        pending = queue->takeBlock(SendBlockBytes);
        if (pending.isEmpty()) {
            armSendLoop(40);
            return;
        }
        sock->write(pending);
        sock->flush();
        pending.clear();
    }
}
