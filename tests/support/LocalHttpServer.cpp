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
    auto* request = new QByteArray;
    connect(socket, &QObject::destroyed, [request] { delete request; });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
        if (request->contains("\r\n\r\n"))
            return; // one request a connection
        request->append(socket->readAll());
        if (!request->contains("\r\n\r\n"))
            return;
        const QList<QByteArray> first = request->left(request->indexOf("\r\n")).split(' ');
        const QUrl target = QUrl::fromEncoded(first.size() > 1 ? first[1] : QByteArray("/"));
        received.append({target, clock.elapsed()});
        const Reply reply = handler ? handler(target) : Reply{404, "not found", "text/plain", 0};
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + (reply.status == 200 ? " OK" : " Error")
                            + "\r\n";
        answer += "Content-Type: " + reply.contentType + "\r\n";
        answer += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        answer += "Connection: close\r\n\r\n";
        answer += reply.body;
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(reply.delayMs, this, [guarded, answer] {
            if (!guarded)
                return;
            guarded->write(answer);
            guarded->disconnectFromHost();
        });
    });
}
