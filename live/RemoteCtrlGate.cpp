/*
 * Serves the control page and the WebSocket on one TCP port. A new socket stays in the waiting
 * list until its request head is complete; it then leaves the list and is either answered and
 * closed or handed, still unread, to the WebSocket server. onWebSocket checks the pairing key and
 * the client limit, then puts the client in two lists: one for counting and closing, and a queue
 * the owner empties after newConnection. The key is made anew by listen and cleared by close.
 */
#include "live/RemoteCtrlGate.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

// The page lives in this static library's resources: linked in only when
// referenced.
static void initRemoteResources()
{
    // Q_INIT_RESOURCE does not work inside a namespace, so this function stands outside the
    // unnamed one below.
    Q_INIT_RESOURCE(remote);
}

namespace {

QByteArray newKey()
{
    // Each byte becomes two hex digits, so half the key length in bytes is enough.
    QByteArray bytes(RemoteCtrlGate::kKeyLength / 2, Qt::Uninitialized);
    // system() draws from the operating system's random source, so a key cannot be worked out from
    // earlier ones.
    QRandomGenerator* random = QRandomGenerator::system();
    for (char& b : bytes)
        b = char(random->bounded(256));
    return bytes.toHex();
}

QByteArray page()
{
    QFile file(":/remote/index.html");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of one header of a request head, lower case; empty when absent.
QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name)
{
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == name)
            return lines[i].mid(colon + 1).trimmed().toLower();
    }
    return QByteArray();
}

}

// The WebSocket server never listens itself: it gets its sockets from onRequestData through
// handleConnection.
RemoteCtrlGate::RemoteCtrlGate(QObject* parent)
    : QObject(parent), tcp(new QTcpServer(this)),
      ws(new QWebSocketServer("Remote Control Server", QWebSocketServer::NonSecureMode, this))
{
    initRemoteResources();
    tcp->setMaxPendingConnections(kMaxClients);
    ws->setHandshakeTimeout(kRequestTimeoutMs);
    connect(tcp, &QTcpServer::newConnection, this, &RemoteCtrlGate::onTcpConnection);
    connect(ws, &QWebSocketServer::newConnection, this, &RemoteCtrlGate::onWebSocket);
}

RemoteCtrlGate::~RemoteCtrlGate()
{
    close();
}

bool RemoteCtrlGate::listen(const QHostAddress& address)
{
    if (tcp->isListening())
        return true;
    // Port 0 lets the system pick a free port, so it can differ from run to run.
    if (!tcp->listen(address, 0))
        return false;
    // A new key for each run makes addresses shown earlier useless.
    pairingKey = QString::fromLatin1(newKey());
    dropped = 0;
    return true;
}

void RemoteCtrlGate::close()
{
    tcp->close();
    pairingKey.clear();
    // Aborting emits disconnected, which would change the list under the loop.
    const QList<QTcpSocket*> open = waiting;
    waiting.clear();
    for (QTcpSocket* socket : open) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    // Queued clients are in the client list too, so emptying the queue leaves none of them
    // unclosed.
    pending.clear();
    // Closing can signal back into code that changes the list, so the loop runs over a copy.
    const auto all = clients;
    clients.clear();
    for (const QPointer<QWebSocket>& client : all) {
        if (client)
            client->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("remote control switched off"));
    }
}

bool RemoteCtrlGate::isListening() const
{
    return tcp->isListening();
}

quint16 RemoteCtrlGate::serverPort() const
{
    return tcp->isListening() ? tcp->serverPort() : 0;
}

QHostAddress RemoteCtrlGate::serverAddress() const
{
    return tcp->serverAddress();
}

QString RemoteCtrlGate::pageUrl() const
{
    if (!tcp->isListening())
        return QString();
    QUrl url;
    url.setScheme("http");
    url.setHost(tcp->serverAddress().toString());
    url.setPort(tcp->serverPort());
    url.setPath("/");
    // The key is plain hex and needs no escaping in a query.
    url.setQuery("key=" + pairingKey);
    return url.toString();
}

QWebSocket* RemoteCtrlGate::nextPendingConnection()
{
    while (!pending.isEmpty()) {
        QPointer<QWebSocket> next = pending.dequeue();
        // A client deleted while it was queued has turned null and is skipped.
        if (next)
            return next;
    }
    return nullptr;
}

int RemoteCtrlGate::clientCount() const
{
    int n = 0;
    // Only connected clients count, so one that is closing frees its place before its object is
    // deleted.
    for (const QPointer<QWebSocket>& client : clients)
        if (client && client->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

bool RemoteCtrlGate::sameKey(const QByteArray& given, const QByteArray& expected)
{
    // Every byte of the expected key is visited whatever the guess is.
    unsigned diff = unsigned(given.size() ^ expected.size());
    // Stopping at the first difference would let the time taken tell how much of a guess was
    // right. Missing bytes count as 0, and unequal lengths have already set diff: 2 against 4
    // characters gives 2 ^ 4 = 6.
    for (int i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given.at(i) : 0;
        diff |= unsigned(uchar(g) ^ uchar(expected.at(i)));
    }
    // An empty expected key matches nothing, not even an empty guess.
    return diff == 0 && !expected.isEmpty();
}

void RemoteCtrlGate::onTcpConnection()
{
    while (QTcpSocket* socket = tcp->nextPendingConnection()) {
        // Room is made before the socket is added, so the newcomer cannot be the one dropped.
        makeRoomFor(socket->peerAddress());
        waiting.append(socket);
        // A request that never ends must not hold a place for long.
        QTimer::singleShot(headTimeoutMs, socket, [this, socket] {
            // By now the socket may have been answered or become a WebSocket; only one still
            // waiting is dropped.
            if (waiting.contains(socket))
                dropWaiting(socket);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequestData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (waiting.contains(socket))
                dropWaiting(socket);
        });
        // Bytes that came before the connection to readyRead was made would otherwise go unnoticed
        // until more arrive.
        if (socket->bytesAvailable() > 0)
            onRequestData(socket);
    }
}

void RemoteCtrlGate::makeRoomFor(const QHostAddress& from)
{
    // Places held per address, and each address's oldest request.
    QHash<QString, int> held;
    QHash<QString, QTcpSocket*> oldest;
    // The list is in order of arrival, so the first socket seen for an address is its oldest.
    for (QTcpSocket* w : waiting) {
        const QString a = w->peerAddress().toString();
        if (held[a]++ == 0)
            oldest.insert(a, w);
    }
    const QString own = from.toString();
    // An address at its limit gives up its own oldest request. That already frees a place, so the
    // total needs no look.
    if (held.value(own) >= kMaxWaitingPerAddress) {
        noteDropped("from one address");
        dropWaiting(oldest.value(own));
        return;
    }
    if (waiting.size() < kMaxWaiting)
        return;
    // The oldest request of the address that holds the most places goes:
    // one flooding several addresses still cannot push out a lone phone.
    QTcpSocket* victim = nullptr;
    int most = 0;
    for (QTcpSocket* w : waiting) {
        const int n = held.value(w->peerAddress().toString());
        // The strict comparison keeps the first socket found for the highest count. With A, B, B
        // waiting, A is taken at 1, then the older B at 2, and the younger B does not replace it.
        if (n > most) {
            most = n;
            victim = w;
        }
    }
    noteDropped("in all");
    if (victim)
        dropWaiting(victim);
}

void RemoteCtrlGate::noteDropped(const char* where)
{
    // A flood must not flood the log as well: lines at 1, 2, 4, 8... drops.
    ++dropped;
    // Only a power of two shares no bit with the number below it: 8 & 7 is 0 and is logged, 6 & 5
    // is 4 and is not.
    if ((dropped & (dropped - 1)) == 0)
        qDebug().noquote() << QString("REMOTE REQUESTS DROPPED: %1 so far (too many unfinished requests %2)")
                                  .arg(dropped)
                                  .arg(where);
}

void RemoteCtrlGate::dropWaiting(QTcpSocket* socket)
{
    waiting.removeOne(socket);
    // Disconnected first, so that the abort does not call back into this object. Deletion is put
    // off because this may run inside one of the socket's own signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void RemoteCtrlGate::onRequestData(QTcpSocket* socket)
{
    if (!waiting.contains(socket))
        return;
    // Only looked at: an upgrade leaves the bytes for the WebSocket server.
    const QByteArray head = socket->peek(kMaxRequestBytes + 1);
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        // The peek asks for one byte more than allowed, so an oversized head can be told from one
        // that just fills the limit.
        if (head.size() > kMaxRequestBytes) {
            qDebug() << "REMOTE REQUEST REFUSED: head too large";
            waiting.removeOne(socket);
            socket->disconnect(this);
            reply(socket, "431 Request Header Fields Too Large", "text/plain", "request too large\n");
        }
        return;
    }
    // From here on the waiting limits and the timeout no longer apply; reply or the WebSocket
    // server takes over the socket.
    waiting.removeOne(socket);
    socket->disconnect(this);

    // Splitting at the line feed leaves a carriage return on each line, which the trimming
    // removes.
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) {
        reply(socket, "400 Bad Request", "text/plain", "bad request\n");
        return;
    }
    if (request[0] != "GET") {
        reply(socket, "405 Method Not Allowed", "text/plain", "only GET\n");
        return;
    }
    if (headerValue(lines, "upgrade") == "websocket") {
        // Only a complete handshake goes on: one the WebSocket server turns
        // down would leave its socket behind.
        if (headerValue(lines, "sec-websocket-version") != "13" ||
            headerValue(lines, "sec-websocket-key").isEmpty()) {
            reply(socket, "400 Bad Request", "text/plain", "bad upgrade\n");
            return;
        }
        // The key is not looked at yet; onWebSocket does that once the handshake is done.
        ws->handleConnection(socket);
        return;
    }
    const QUrl target(QString::fromLatin1(request[1]));
    // path() leaves out the query, so "/?key=..." counts as "/". The page is sent without a key
    // check; the key matters for the WebSocket.
    if (target.path() == "/")
        reply(socket, "200 OK", "text/html; charset=utf-8", page());
    else
        reply(socket, "404 Not Found", "text/plain", "not found\n");
}

void RemoteCtrlGate::reply(QTcpSocket* socket, const QByteArray& status, const QByteArray& type,
                           const QByteArray& body)
{
    QByteArray out = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nCache-Control: no-store"
                     // The page's address holds the key: no other site may see it.
                     "\r\nReferrer-Policy: no-referrer"
                     "\r\nX-Content-Type-Options: nosniff"
                     "\r\nContent-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
                     "style-src 'unsafe-inline'; connect-src 'self'"
                     "\r\nConnection: close\r\n\r\n" +
                     body;
    // A socket already closed would not emit disconnected again, so it is deleted directly.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(out);
    // Closes only after the buffered reply has been written; abort would throw it away.
    socket->disconnectFromHost();
}

void RemoteCtrlGate::onWebSocket()
{
    // Entries of deleted clients have turned null; they are cleared here so the list does not grow
    // with every reconnection.
    clients.removeAll(QPointer<QWebSocket>());
    while (QWebSocket* client = ws->nextPendingConnection()) {
        client->setParent(this);
        client->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        client->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        const QByteArray given =
            QUrlQuery(client->requestUrl()).queryItemValue("key", QUrl::FullyDecoded).toUtf8();
        // A handshake may finish after close; the listening check turns such a client away.
        const bool paired = isListening() && sameKey(given, pairingKey.toLatin1());
        if (!paired || clientCount() >= kMaxClients) {
            // Never the key itself in the log.
            qDebug() << (paired ? "REMOTE-CLIENT REFUSED: too many clients"
                                : "REMOTE-CLIENT REFUSED: no valid pairing key");
            // A refused client enters neither list and the owner never sees it, so it must delete
            // itself.
            connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
            client->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          paired ? QStringLiteral("too many clients") : QStringLiteral("pairing key required"));
            continue;
        }
        clients.append(client);
        // Queued before the signal, because the owner's slot fetches the client while the signal
        // is being emitted.
        pending.enqueue(client);
        emit newConnection();
    }
}
