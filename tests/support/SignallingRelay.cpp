/*
 * Passes text messages between room and guest WebSockets that share a room key, and serves a page
 * over HTTP on the same port. Every connection arrives at the plain TCP server; onHttpData() looks
 * at the request and either answers it or hands the socket to the WebSocket server, which does not
 * listen itself. onConnection() then files the socket as room or guest, onText() forwards by key
 * and onGone() clears the entries. Everything is driven by signals, so an event loop must be
 * running.
 */
#include "tests/support/SignallingRelay.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

SignallingRelay::SignallingRelay()
    : tcp(new QTcpServer(this)),
      server(new QWebSocketServer(QStringLiteral("relay"), QWebSocketServer::NonSecureMode, this))
{
    connect(tcp, &QTcpServer::newConnection, this, &SignallingRelay::onTcpConnection);
    connect(server, &QWebSocketServer::newConnection, this, &SignallingRelay::onConnection);
}

SignallingRelay::~SignallingRelay()
{
    tcp->close();
    server->close();
}

bool SignallingRelay::listen()
{
    // Port 0 picks a free port, so port() and the addresses built from it are useful only after
    // this succeeds.
    return tcp->listen(QHostAddress::LocalHost, 0);
}

int SignallingRelay::port() const
{
    return tcp->serverPort();
}

QString SignallingRelay::serverUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

QString SignallingRelay::roomUrl() const
{
    return serverUrl() + QStringLiteral("/wsapp/");
}

QString SignallingRelay::guestUrl(const QString& roomKey) const
{
    return serverUrl() + QStringLiteral("/guest?room_key=%1").arg(roomKey);
}

int SignallingRelay::guests(const QString& roomKey) const
{
    int n = 0;
    for (const QString& k : guestRooms)
        n += k == roomKey;
    return n;
}

int SignallingRelay::rooms() const
{
    return roomConnections.size();
}

void SignallingRelay::onTcpConnection()
{
    while (QTcpSocket* socket = tcp->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHttpData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Reads the request head without taking it, then either hands the socket to
// the WebSocket server or answers the page request.
void SignallingRelay::onHttpData(QTcpSocket* socket)
{
    // Peeking leaves the request in the socket, because the WebSocket server has to read the same
    // handshake itself. An incomplete head waits for the next readyRead, up to 16,384 bytes.
    const QByteArray head = socket->peek(16384);
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= 16384)
            socket->abort();
        return;
    }
    if (head.left(end).toLower().contains("upgrade: websocket")) {
        // The readyRead handler must go before the hand-over, or WebSocket frames would later be
        // parsed as HTTP requests.
        socket->disconnect(this);
        socket->setParent(nullptr);
        server->handleConnection(socket);
        return;
    }
    socket->read(end + 4);
    const QList<QByteArray> request = head.left(head.indexOf("\r\n")).split(' ');
    // value() yields an empty array for a malformed request line, which then ends in the 404
    // branch.
    const QByteArray target = request.value(1);
    QByteArray reply;
    if (request.value(0) == "GET" && target.startsWith("/v2.html") && !guestPage.isEmpty()) {
        pages.append(QString::fromUtf8(target));
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                + QByteArray::number(guestPage.size()) + "\r\nConnection: close\r\n\r\n" + guestPage;
    } else {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    socket->write(reply);
    socket->disconnectFromHost();
}

void SignallingRelay::onConnection()
{
    while (QWebSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        const QUrl url = socket->requestUrl();
        // A guest's key is known from its address, while a room's is learned from its first text
        // with a key.
        if (url.path() != QLatin1String("/wsapp/"))
            guestRooms.insert(socket, QUrlQuery(url).queryItemValue(QStringLiteral("room_key")));
        else
            roomConnections.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& t) { onText(socket, t); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onGone(socket); });
    }
}

void SignallingRelay::onText(QWebSocket* socket, const QString& text)
{
    if (guestRooms.contains(socket)) {
        fromGuests.append(text);
        if (fromGuests.size() > 2000)
            fromGuests.removeFirst();
        // Without a joined room the text is recorded but goes nowhere.
        if (QWebSocket* room = roomSockets.value(guestRooms.value(socket)))
            room->sendTextMessage(text);
        return;
    }
    fromRooms.append(text);
    emit roomText(text);
    const QJsonObject obj = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString key = obj.value(QStringLiteral("room_key")).toString();
    // The first key binds the socket for good. If two room sockets use one key, guest texts go to
    // the one that joined later.
    if (!roomKeys.contains(socket) && !key.isEmpty()) {
        roomKeys.insert(socket, key);
        roomSockets.insert(key, socket);
    }
    const QString roomKey = roomKeys.value(socket);
    // {"room_key":"a"} alone stops here, but the same key with a further field both joins and is
    // forwarded.
    if (obj.size() <= 1 && obj.contains(QStringLiteral("room_key")))
        return;   // the join message
    for (auto it = guestRooms.cbegin(); it != guestRooms.cend(); ++it)
        if (it.value() == roomKey)
            it.key()->sendTextMessage(text);
}

void SignallingRelay::sendToRoom(const QString& roomKey, const QString& text)
{
    for (auto it = roomKeys.cbegin(); it != roomKeys.cend(); ++it)
        if (it.value() == roomKey)
            it.key()->sendTextMessage(text);
}

void SignallingRelay::dropRooms()
{
    // Iterates over a copy, since abort() can lead straight into onGone(), which removes from
    // roomConnections.
    const QList<QWebSocket*> list = roomConnections;
    for (QWebSocket* socket : list)
        socket->abort();
}

void SignallingRelay::onGone(QWebSocket* socket)
{
    guestRooms.remove(socket);
    roomConnections.removeAll(socket);
    const QString key = roomKeys.take(socket);
    // A room that reconnected under the same key may already have replaced this socket, and its
    // entry must stay.
    if (!key.isEmpty() && roomSockets.value(key) == socket)
        roomSockets.remove(key);
    socket->deleteLater();
}
