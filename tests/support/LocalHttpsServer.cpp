/*
 * Serves one settable reply over TLS. start() loads the PEM certificate and key and listens only
 * when both parse; each accepted socket then does its handshake, collects a request head, gets the
 * reply as it stands at that moment, and is closed. A later setReply() therefore affects
 * connections already open but not yet answered.
 */
#include "tests/support/LocalHttpsServer.h"

#include <QFile>
#include <QSslSocket>

bool LocalHttpsServer::start(const QString& certificatePath, const QString& keyPath)
{
    QFile c(certificatePath);
    QFile k(keyPath);
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly))
        return false;
    certificate = QSslCertificate(c.readAll(), QSsl::Pem);
    const QByteArray keyData = k.readAll();
    // QSslKey has to be told the algorithm and gives a null key when it does not fit, so EC is
    // tried first and RSA second.
    key = QSslKey(keyData, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyData, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return false;
    return listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpsServer::url(const QString& path) const
{
    return QString("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void LocalHttpsServer::setReply(int code, const QByteArray& data, const QByteArray& type)
{
    status = code;
    body = data;
    contentType = type;
}

void LocalHttpsServer::incomingConnection(qintptr handle)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    auto* request = new QByteArray;
    connect(socket, &QObject::destroyed, [request] { delete request; });
    connect(socket, &QSslSocket::readyRead, this, [this, socket, request] {
        request->append(socket->readAll());
        // The head may arrive in several pieces, so they are gathered until the blank line.
        if (!request->contains("\r\n\r\n"))
            return;
        const QList<QByteArray> first = request->left(request->indexOf("\r\n")).split(' ');
        lastPath = first.size() > 1 ? first[1] : QByteArray();
        requestCount++;
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") + "\r\n";
        answer += "Content-Type: " + contentType + "\r\n";
        answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        answer += "Connection: close\r\n\r\n";
        answer += body;
        socket->write(answer);
        socket->disconnectFromHost();
    });
    // The handshake starts last, with certificate, key and slots in place; readyRead then brings
    // decrypted bytes.
    socket->startServerEncryption();
}
