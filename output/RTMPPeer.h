#pragma once
#include "output/Amf0Reader.h"
#include "output/RtmpChunkReader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <vector>

class QSslSocket;
class QTcpSocket;
class RtmpSendQueue;

// The publishing client of the live stream (RTMP, or RTMPS over TLS): plain
// handshake, connect / createStream / publish, the onMetaData data message,
// then the send loop that moves the queued media messages onto the socket.
//
// Lives on the GUI thread and never waits there: every step runs from the
// socket's signals, and one deadline covers the whole start. The server's
// replies are read as RTMP messages and AMF0 values and matched by command
// name and transaction id. Only the send queue and the publishing flag are
// touched from other threads.
class RTMPPeer : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultStartTimeoutMs = 15000;
    static constexpr int DefaultStallTimeoutMs = 30000;
    static constexpr int ChunkBufferSize = 1024 * 1024;
    static constexpr qint64 DefaultSocketHighWater = 512 * 1024;
    static constexpr int SendBlockBytes = 64 * 1024;
    // What the socket may hold of the server's data before it stops reading.
    static constexpr qint64 ReadBufferBytes = 256 * 1024;
    // Read per turn of the event loop; the rest waits for the next turn.
    static constexpr int ReadBytesPerTurn = 1024 * 1024;
    // Bytes the server may send that are no RTMP we understand before the
    // connection is dropped.
    static constexpr qint64 MaxInvalidBytes = 64 * 1024;

    enum State {
        Idle = 0,
        Connecting = 1,  // TCP, and TLS for RTMPS
        HandshakeS1 = 2, // C0 + C1 sent, waiting for S0 + S1
        HandshakeS2 = 3, // C2 sent, waiting for S2
        ConnectSent = 10,
        CreateStreamSent = 20,
        PublishSent = 30,
        Publishing = 40,
        Finishing = 45, // sending what is queued before deleteStream
        Closed = 50,
    };

    RTMPPeer(bool ssl, QObject* parent = nullptr);
    ~RTMPPeer() override;

    // Starts connecting and returns at once. The outcome arrives as
    // published() (status "OK") or failed() (status "ERROR: ..."); a peer
    // makes one attempt.
    void connectToServer(QString host, int port, QString app, QString key, int width, int height);
    // Sends what is queued, for at most budgetMs, then deleteStream, and
    // closes; finished() when done. A peer that is not publishing just stops.
    void finish(int budgetMs);
    // The same, waiting on the calling thread (for the program's end).
    void finishNow(int budgetMs);
    // deleteStream (once the handshake is done), then closes at once.
    void stop();

    // Set once the server confirmed the publish; read by the encoder feeds.
    bool isPublishing() const { return publishing.load(); }
    // "" while connecting, "OK" while publishing, "ERROR: ..." after a failure.
    QString getStatus() const;
    int getState() const { return state; }
    bool isSsl() const { return ssl; }
    // The message stream the server gave the publish.
    quint32 messageStreamId() const { return streamId; }
    // Bytes from the server that were not RTMP we understand.
    qint64 invalidBytes() const { return reader.invalidBytes() + ownInvalid; }
    // Where the live session queues the media messages. Shared, so that an
    // encoder callback that is still running after the peer went away writes
    // into a list nobody reads rather than into freed memory.
    std::shared_ptr<RtmpSendQueue> sendQueue() const { return queue; }

    // Type-0 header (time stamp 0) and the chunked body, then flush.
    void send_packet(uchar* body, int len, uchar chunkStream, uchar streamId, uchar type);
    void send_chunk_size();
    void send_AAA(); // User Control event 4, stream 1
    void send_BBB(); // User Control event 0 (stream begin), stream 1
    void rtmp_createstream();
    void rtmp_deletestream();

    // Certificate authorities trusted on top of the system's trust store
    // (RTMPS only). Certificates are always verified; nothing is ignored.
    void addCaCertificates(const QList<QSslCertificate>& certificates);
    // The whole start: TCP, TLS, handshake, connect, createStream, publish.
    void setStartTimeout(int ms) { startTimeoutMs = ms; }
    // While publishing: how long the server may take nothing (its TCP
    // acknowledges none of the bytes waiting for it) before the connection
    // counts as broken.
    void setStallTimeout(int ms) { stallTimeoutMs = ms; }
    // The send loop stops filling the socket while this much is unsent.
    void setSocketHighWater(qint64 bytes) { highWater = bytes; }
    QAbstractSocket* socket() const { return sock; }
    // Bytes written to the socket that have not left yet (after TLS too).
    qint64 unsentBytes() const;
    // Bytes in the kernel's send queue the server has not acknowledged yet.
    qint64 kernelQueuedBytes() const;

signals:
    // The server confirmed the publish; the send loop runs.
    void published();
    // The start failed, or the connection broke while publishing: the status
    // text says why, `reason` is the text for the user. Once per peer.
    void failed(QString reason);
    // A finish() is done: deleteStream sent (when the link was up), closed.
    void finished();

public slots:
    void onConnect();
    void onDisconnect();
    void onIncome();
    void onSockError(QAbstractSocket::SocketError error);
    void checkPacket();

private slots:
    void onTcpConnected();
    void onSslErrors(const QList<QSslError>& errors);
    void onStartDeadline();
    void onProgress();
    void onWrittenToKernel(qint64 bytes);

private:
    void setStatus(const QString& text);
    void readIncoming(int budget);
    bool readHandshake();
    void handleData(const QByteArray& data);
    void onMessage(const RtmpChunkReader::Message& message);
    void onCommand(const std::vector<Amf0Reader::Value>& values);
    void onPublishStart();
    void noteInvalid(qint64 bytes);
    void refuse(const QString& step, const QString& code, const QString& description);
    void fail(const QString& status, const QString& reason);
    void completeFinish();
    QString shown(const QString& serverText) const;
    void rtmp_connect();
    void rtmp_publish();
    void send_metadata();
    void writeAndFlush(const QByteArray& bytes);
    void send_body(const QByteArray& body, uchar chunkStream, quint32 streamId, uchar type);
    void armSendLoop(int ms);
    bool linkUp() const;
    void noteServerProgress();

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
    bool tcpConnected = false;
    bool linkReady = false;
    bool loopArmed = false;
    bool readPosted = false;
    std::vector<uint8_t> chunkBuffer;
    QByteArray pending;
    QByteArray handshake;
    State state = Idle;
    quint32 streamId = 1;
    RtmpChunkReader reader;
    std::vector<RtmpChunkReader::Message> messages;
    qint64 ownInvalid = 0;
    bool invalidLogged = false;
    int ignoredReplies = 0;
    int loggedReplies = 0;
    int startTimeoutMs = DefaultStartTimeoutMs;
    int stallTimeoutMs = DefaultStallTimeoutMs;
    QTimer startTimer;
    QElapsedTimer startClock;
    QElapsedTimer progressClock;
    quint64 writtenToKernel = 0; // bytes the socket handed the kernel (after TLS)
    quint64 takenByServer = 0;   // of those, acknowledged at the last check
    QElapsedTimer finishClock;
    int finishBudgetMs = 0;
    qint64 highWater = DefaultSocketHighWater;
    std::shared_ptr<RtmpSendQueue> queue;
};
