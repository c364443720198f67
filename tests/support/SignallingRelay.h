#pragma once
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class QWebSocket;
class QWebSocketServer;

// A stand-in for the call server's signalling: a WebSocket server on a free
// loopback port. A room joins on "/wsapp/" with {"room_key": key}; a guest
// joins on any other path with "?room_key=key". Every text a guest sends goes
// to its room, every text the room sends goes to the room's guests, as is.
class SignallingRelay : public QObject
{
    Q_OBJECT
public:
    SignallingRelay();
    ~SignallingRelay() override;

    bool listen();
    int port() const;
    QString roomUrl() const;
    QString guestUrl(const QString& roomKey) const;
    int guests(const QString& roomKey) const;

private:
    void onConnection();
    void onText(QWebSocket* socket, const QString& text);
    void onGone(QWebSocket* socket);

    QWebSocketServer* server;
    QMap<QString, QWebSocket*> rooms;
    QMap<QWebSocket*, QString> guestRooms;
    QMap<QWebSocket*, QString> roomKeys;
};
