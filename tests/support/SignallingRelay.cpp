#include "tests/support/SignallingRelay.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

SignallingRelay::SignallingRelay()
    : server(new QWebSocketServer(QStringLiteral("relay"), QWebSocketServer::NonSecureMode, this))
{
    connect(server, &QWebSocketServer::newConnection, this, &SignallingRelay::onConnection);
}

SignallingRelay::~SignallingRelay()
{
    server->close();
}

bool SignallingRelay::listen()
{
    return server->listen(QHostAddress::LocalHost, 0);
}

int SignallingRelay::port() const
{
    return server->serverPort();
}

QString SignallingRelay::roomUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1/wsapp/").arg(port());
}

QString SignallingRelay::guestUrl(const QString& roomKey) const
{
    return QStringLiteral("ws://127.0.0.1:%1/guest?room_key=%2").arg(port()).arg(roomKey);
}

int SignallingRelay::guests(const QString& roomKey) const
{
    int n = 0;
    for (const QString& k : guestRooms)
        n += k == roomKey;
    return n;
}

void SignallingRelay::onConnection()
{
    while (QWebSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        const QUrl url = socket->requestUrl();
        if (url.path() != QLatin1String("/wsapp/"))
            guestRooms.insert(socket, QUrlQuery(url).queryItemValue(QStringLiteral("room_key")));
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& t) { onText(socket, t); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onGone(socket); });
    }
}

void SignallingRelay::onText(QWebSocket* socket, const QString& text)
{
    if (guestRooms.contains(socket)) {
        if (QWebSocket* room = rooms.value(guestRooms.value(socket)))
            room->sendTextMessage(text);
        return;
    }
    const QJsonObject obj = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString key = obj.value(QStringLiteral("room_key")).toString();
    if (!roomKeys.contains(socket) && !key.isEmpty()) {
        roomKeys.insert(socket, key);
        rooms.insert(key, socket);
    }
    const QString roomKey = roomKeys.value(socket);
    if (obj.size() <= 1 && obj.contains(QStringLiteral("room_key")))
        return;   // the join message
    for (auto it = guestRooms.cbegin(); it != guestRooms.cend(); ++it)
        if (it.value() == roomKey)
            it.key()->sendTextMessage(text);
}

void SignallingRelay::onGone(QWebSocket* socket)
{
    guestRooms.remove(socket);
    const QString key = roomKeys.take(socket);
    if (!key.isEmpty() && rooms.value(key) == socket)
        rooms.remove(key);
    socket->deleteLater();
}
