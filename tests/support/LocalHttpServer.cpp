/*
 * Answers HTTP requests from the event loop of the thread it lives on. Each connection has a
 * socket and a buffer that grows until the head and the announced body are in; the request is then
 * recorded, the handler picks the reply, and a timer sends it and closes the connection. start()
 * comes first, as it starts the clock that stamps requests and gets the port that url() reports.
 */
#include "tests/support/LocalHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

bool LocalHttpServer::start()
{
    clock.start();
    return listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpServer::url(const QString& path) const
{
    return QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

int LocalHttpServer::count(const QString& path) const
{
    int n = 0;
    for (const Request& r : received)
        n += r.target.path() == path;
    return n;
}

void LocalHttpServer::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Empty but not null: a default-constructed array is null, and the first data would be dropped
    // as already answered. The buffer is on the heap because the slots share it, and it goes when
    // the socket is destroyed.
    auto* request = new QByteArray(""); // null once answered
    connect(socket, &QObject::destroyed, [request] { delete request; });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
        if (request->isNull())
            return; // one request a connection, already answered
        request->append(socket->readAll());
        const int headEnd = request->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = request->left(headEnd);
        QByteArray contentType, referer;
        int length = 0;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes from the values.
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (colon > 0 && name == "content-length")
                length = line.mid(colon + 1).trimmed().toInt();
            else if (colon > 0 && name == "content-type")
                contentType = line.mid(colon + 1).trimmed();
            else if (colon > 0 && name == "referer")
                referer = line.mid(colon + 1).trimmed();
        }
        // The 4 is the length of the blank-line marker: with the head ending at 100 and a
        // Content-Length of 20, the request is complete at 124 bytes.
        if (request->size() < headEnd + 4 + length)
            return; // the body is still on its way
        const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
        const QUrl target = QUrl::fromEncoded(first.size() > 1 ? first[1] : QByteArray("/"));
        received.append({target, clock.elapsed(), first.value(0), contentType, request->mid(headEnd + 4, length),
                         referer});
        *request = QByteArray();
        const Reply reply = handler ? handler(target) : Reply{404, "not found", "text/plain", 0, {}};
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + (reply.status == 200 ? " OK" : " Error")
                            + "\r\n";
        answer += "Content-Type: " + reply.contentType + "\r\n";
        if (!reply.location.isEmpty())
            answer += "Location: " + reply.location + "\r\n";
        answer += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        answer += "Connection: close\r\n\r\n";
        answer += reply.body;
        // The client may hang up during the delay, which deletes the socket; the guarded pointer
        // is then null and the answer is dropped.
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(reply.delayMs, this, [guarded, answer] {
            if (!guarded)
                return;
            guarded->write(answer);
            // Closes only after the pending bytes have been written.
            guarded->disconnectFromHost();
        });
    });
}
