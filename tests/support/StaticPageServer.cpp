/*
 * Answers each GET on a free loopback port with one fixed page, whatever the path, and any other
 * method with an empty 405. It logs the request lines and closes each connection after the reply.
 */
#include "tests/support/StaticPageServer.h"

#include <QHostAddress>
#include <QTcpSocket>

StaticPageServer::StaticPageServer(QByteArray html) : page(std::move(html))
{
    connect(this, &QTcpServer::newConnection, this, &StaticPageServer::serve);
}

bool StaticPageServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

QString StaticPageServer::address(const QString& path) const
{
    return QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void StaticPageServer::serve()
{
    while (QTcpSocket* socket = nextPendingConnection()) {
        // Shared with the readyRead handler, so it lives as long as that connection does.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // A request may arrive in pieces, so nothing is answered before the blank line that
            // ends its head.
            if (!buffer->contains("\r\n\r\n"))
                return;
            seen.append(QString::fromLatin1(buffer->left(buffer->indexOf("\r\n"))));
            const bool get = buffer->startsWith("GET ");
            buffer->clear();
            const QByteArray body = get ? page : QByteArray();
            socket->write((get ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 405 Method Not Allowed\r\n") +
                          QByteArray("Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n") +
                          "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                          body);
            // Closes only after the pending reply has been written.
            socket->disconnectFromHost();
        });
    }
}
