#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// The one port of the remote control. A plain GET of "/" gets the control
// page; a WebSocket upgrade becomes a client, but only one that brings this
// run's pairing key ("?key=..."): any other is closed with 1008 before it can
// send a command. Clients, waiting requests and message sizes are bounded.
// Paired clients have places of their own: requests whose head is still on
// its way share a smaller pool (and a few places per address), the oldest
// giving way to a new one, so slow requests cannot keep a phone out.
class RemoteCtrlGate : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxClients = 64;
    static constexpr int kMaxMessageBytes = 16 * 1024;
    static constexpr int kMaxRequestBytes = 8 * 1024;
    static constexpr int kRequestTimeoutMs = 10000;
    // Requests whose head is not complete yet, in all and from one address.
    static constexpr int kMaxWaiting = 16;
    static constexpr int kMaxWaitingPerAddress = 4;
    // A phone sends its head at once; a few seconds cover a slow Wi-Fi.
    static constexpr int kHeadTimeoutMs = 4000;
    // Hex digits of a pairing key.
    static constexpr int kKeyLength = 32;

    explicit RemoteCtrlGate(QObject* parent = nullptr);
    ~RemoteCtrlGate() override;

    // Listens on `address` at a port the system picks, with a new pairing
    // key; true at once when already listening.
    bool listen(const QHostAddress& address);
    // Stops listening and closes every client (1001) and waiting request.
    void close();
    bool isListening() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    // This run's key; empty while stopped.
    QString key() const { return pairingKey; }
    // What a phone opens: "http://<address>:<port>/?key=<key>".
    QString pageUrl() const;

    // Paired clients not yet taken, oldest first; the taker owns them.
    QWebSocket* nextPendingConnection();
    // Paired clients that are still connected.
    int clientCount() const;
    // Requests whose head has not come in whole yet.
    int waitingCount() const { return waiting.size(); }
    // For requests that come after the call; kHeadTimeoutMs unless set.
    void setHeadTimeout(int ms) { headTimeoutMs = ms; }

    // Compares without an early exit, so the time taken tells nothing
    // about how much of a guess was right.
    static bool sameKey(const QByteArray& given, const QByteArray& expected);

signals:
    void newConnection();

private:
    void onTcpConnection();
    void onRequestData(QTcpSocket* socket);
    void reply(QTcpSocket* socket, const QByteArray& status, const QByteArray& type, const QByteArray& body);
    void onWebSocket();
    void dropWaiting(QTcpSocket* socket);
    // Makes room for one more request from `from`.
    void makeRoomFor(const QHostAddress& from);
    void noteDropped(const char* where);

    QTcpServer* tcp;
    QWebSocketServer* ws;
    QString pairingKey;
    // Oldest first.
    QList<QTcpSocket*> waiting;
    quint64 dropped = 0;
    int headTimeoutMs = kHeadTimeoutMs;
    QList<QPointer<QWebSocket>> clients;
    QQueue<QPointer<QWebSocket>> pending;
};
