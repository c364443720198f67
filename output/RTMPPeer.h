#pragma once
#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

class QSslSocket;
class QTcpSocket;
class RtmpSendQueue;

// The publishing client of the live stream (RTMP, or RTMPS over TLS): plain
// handshake, connect / createStream / publish, the onMetaData data message,
// then the send loop that moves the queued media messages onto the socket.
// Lives on the GUI thread; only the send queue and the publishing flag are
// touched from other threads.
class RTMPPeer : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultWaitMs = 30000;
    static constexpr int HandshakeWaits = 21;
    static constexpr int ChunkBufferSize = 1024 * 1024;
    static constexpr qint64 DefaultSocketHighWater = 512 * 1024;
    static constexpr int SendBlockBytes = 64 * 1024;

    RTMPPeer(bool ssl, QObject* parent = nullptr);
    ~RTMPPeer() override;

    // Connects, shakes hands and opens the publishing stream. Blocks the GUI
    // thread until the server confirmed the publish (true) or a step failed
    // or timed out (false, with the reason in the status text).
    bool connectToServer(QString host, int port, QString app, QString key, int width, int height);
    // deleteStream, then closes the socket; nothing when it is not open.
    void stop();

    // Set once the server confirmed the publish; read by the encoder feeds.
    bool isPublishing() const { return publishing.load(); }
    // "" while connecting, "OK" while publishing, "ERROR: ..." after a failure.
    QString getStatus() const;
    int getState() const { return state; }
    bool isSsl() const { return ssl; }
    // Where the live session queues the media messages. Shared, so that an
    // encoder callback that is still running after the peer went away writes
    // into a list nobody reads rather than into freed memory.
    std::shared_ptr<RtmpSendQueue> sendQueue() const { return queue; }

    // Type-0 header (time stamp 0) and the chunked body, then flush.
    void send_packet(uchar* body, int len, uchar chunkStream, uchar streamId, uchar type);
    // Waits (up to 21 waits) until n bytes can be read.
    bool wait_bytes(int n);
    // wait_bytes(n), then reads what there is up to n bytes.
    int read_bytes(char* buf, int n);
    void send_chunk_size();
    void send_AAA(); // User Control event 4, stream 1
    void send_BBB(); // User Control event 0 (stream begin), stream 1
    void rtmp_createstream();
    void rtmp_deletestream();

    // Certificate authorities trusted on top of the system's trust store
    // (RTMPS only). Certificates are always verified; nothing is ignored.
    void addCaCertificates(const QList<QSslCertificate>& certificates);
    // Every wait (connection, each handshake wait, publish confirmation).
    void setWaitTimeout(int ms) { waitMs = ms; }
    // The send loop stops filling the socket while this much is unsent.
    void setSocketHighWater(qint64 bytes) { highWater = bytes; }
    QAbstractSocket* socket() const { return sock; }
    // Bytes written to the socket that have not left yet (after TLS too).
    qint64 unsentBytes() const;

public slots:
    void onConnect();
    void onDisconnect();
    void onIncome();
    void onSockError(QAbstractSocket::SocketError error);
    void checkPacket();

private slots:
    void onTcpConnected();
    void onSslErrors(const QList<QSslError>& errors);

private:
    void setStatus(const QString& text);
    void start_rtmp_flow();
    void make_handshake();
    void rtmp_connect();
    void rtmp_publish();
    void send_metadata();
    void analyze_rtmp_response();
    void writeAndFlush(const QByteArray& bytes);
    void send_body(const QByteArray& body, uchar chunkStream, uchar streamId, uchar type);
    void armSendLoop(int ms);
    bool linkUp() const;

    const bool ssl;
    QAbstractSocket* sock = nullptr;
    QSslSocket* sslSock = nullptr;
    std::atomic<bool> publishing{false};
    mutable QMutex statusLock;
    QString status;
    QString host;
    int port = 0;
    QString app;
    QString key;
    int width = 0;
    int height = 0;
    bool repliesEnabled = false;
    bool tcpConnected = false;
    bool linkReady = false;
    bool loopArmed = false;
    std::vector<uint8_t> chunkBuffer;
    QByteArray pending;
    int state = 0;
    QString replyText;
    int waitMs = DefaultWaitMs;
    qint64 highWater = DefaultSocketHighWater;
    std::shared_ptr<RtmpSendQueue> queue;
};
