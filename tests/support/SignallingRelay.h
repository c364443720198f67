#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// A stand-in for the call server on one free loopback port: signalling over
// WebSockets and the guest page over HTTP, as one host serves both.
//   - A room joins on "/wsapp/" with {"room_key": key}; a guest joins on any
//     other WebSocket path with "?room_key=key". Every text a guest sends
//     goes to its room, every text the room sends goes to the room's guests,
//     as is (the join message stays here).
//   - GET "/v2.html?..." answers with the guest page given to setGuestPage,
//     which finds its signalling socket from its own address.
// Every text a room sends is kept as received, for byte-for-byte checks.
class SignallingRelay : public QObject
{
    Q_OBJECT
public:
    SignallingRelay();
    ~SignallingRelay() override;

    bool listen();
    int port() const;
    // "ws://127.0.0.1:<port>": the call server setting of the rooms.
    QString serverUrl() const;
    QString roomUrl() const;
    QString guestUrl(const QString& roomKey) const;
    int guests(const QString& roomKey) const;
    // Room sockets open now.
    int rooms() const;

    void setGuestPage(const QByteArray& html) { guestPage = html; }
    // The request targets ("/v2.html?...") of the pages served.
    QStringList pageRequests() const { return pages; }

    // Texts the guests sent, in order (their reports among them).
    QStringList guestTexts() const { return fromGuests; }
    // Texts the rooms sent, in order, as they came off the wire.
    QStringList roomTexts() const { return fromRooms; }
    void clearRoomTexts() { fromRooms.clear(); }
    // Texts to every room socket of `roomKey` (a stand-in guest's messages).
    void sendToRoom(const QString& roomKey, const QString& text);
    // Cuts every room's connection without a closing handshake.
    void dropRooms();

signals:
    void roomText(const QString& text);

private:
    void onTcpConnection();
    void onHttpData(QTcpSocket* socket);
    void onConnection();
    void onText(QWebSocket* socket, const QString& text);
    void onGone(QWebSocket* socket);

    QTcpServer* tcp;
    QWebSocketServer* server;
    QMap<QString, QWebSocket*> roomSockets;
    QMap<QWebSocket*, QString> guestRooms;
    QMap<QWebSocket*, QString> roomKeys;
    QList<QWebSocket*> roomConnections;
    QByteArray guestPage;
    QStringList pages;
    QStringList fromRooms;
    QStringList fromGuests;
};
