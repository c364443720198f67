#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// The one port of the remote control. A plain GET of "/" gets the control
// page; a WebSocket upgrade becomes a client, but only one that brings this
// run's pairing key ("?key=..."): any other is closed with 1008 before it can
// send a command. Clients, waiting requests and message sizes are bounded.
class RemoteCtrlGate : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxClients = 64;
    static constexpr int kMaxMessageBytes = 16 * 1024;
    static constexpr int kMaxRequestBytes = 8 * 1024;
    static constexpr int kRequestTimeoutMs = 10000;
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

    QTcpServer* tcp;
    QWebSocketServer* ws;
    QString pairingKey;
    QSet<QTcpSocket*> waiting;
    QList<QPointer<QWebSocket>> clients;
    QQueue<QPointer<QWebSocket>> pending;
};
