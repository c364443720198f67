#pragma once
#include <QByteArray>
#include <QMutex>
#include <QString>
#include <atomic>
#include <thread>

// An RTMP server of the tests' own on a loopback port of its own, playing one
// script: a normal publish, or one of the ways a server fails, stalls or
// answers with hostile bytes. It runs on a thread of its own with plain
// blocking sockets, takes one client, reads the client's commands with its
// own simple parser (every command the publisher sends fits one chunk) and
// writes its answers chunked at its own chunk size.
class ScriptedRtmpServer
{
public:
    enum class Play {
        Publish,               // every answer; then reads until the client closes
        Silent,                // accepts, reads, never answers
        CloseAfterS0,          // S0, then closes
        CloseAfterS1,          // S0 and S1, then closes
        RandomHandshake,       // random bytes instead of S0 S1 S2
        ConnectRejected,       // connect answered by _error NetConnection.Connect.Rejected
        PublishBadName,        // publish answered by onStatus error NetStream.Publish.BadName
        ErrorMentioningStart,  // onStatus level "error" with "NetStream.Publish.Start" in its description
        RandomAfterHandshake,  // 256 KiB of random bytes as the answer to connect
        Flood,                 // random bytes without end instead of the answer to publish
        FloodValidMessages,    // well-formed 1 MiB data messages without end instead of it
        HugeMessageLength,     // a message header announcing 16 MB, then its bytes
        ChunkSizeZero,         // Set Chunk Size 0, then the normal answers in 128-byte chunks
        ChunkSizeMax,          // Set Chunk Size 2^31-1, then every answer in one chunk
        UnknownTransactionIds, // _result with transaction ids the client never used
    };

    // `key` goes into the descriptions of refusals (as real servers echo it);
    // `streamId` is what createStream answers.
    explicit ScriptedRtmpServer(Play play, const QString& key = QString(), quint32 streamId = 1);
    ~ScriptedRtmpServer();
    ScriptedRtmpServer(const ScriptedRtmpServer&) = delete;
    ScriptedRtmpServer& operator=(const ScriptedRtmpServer&) = delete;

    static QString name(Play play);

    // Listens on 127.0.0.1 and starts the script; false with the reason in failure().
    bool start();
    int port() const { return listenPort; }
    // Ends the script and closes everything.
    void stop();
    // True once the client closed its side.
    bool clientClosed() const { return closedByClient; }
    // Bytes the script wrote.
    qint64 bytesWritten() const { return written; }
    // What the client sent after the publish command, and that command.
    QByteArray afterPublish() const;
    QByteArray publishCommand() const;
    QString failure() const;

private:
    void run();
    void script(int fd);
    bool handshake(int fd);
    QByteArray readCommand(int fd);
    bool readExactly(int fd, char* buf, int n, int timeoutMs = 20000);
    bool writeAll(int fd, const QByteArray& bytes);
    void holdOpen(int fd);
    void readUntilClosed(int fd);
    void floodRandom(int fd);
    void setFailure(const QString& text);

    const Play play;
    const QByteArray key;
    const quint32 streamId;
    int listenFd = -1;
    int listenPort = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> closedByClient{false};
    std::atomic<qint64> written{0};
    mutable QMutex lock;
    QByteArray received;
    QByteArray publish;
    QString why;
};
