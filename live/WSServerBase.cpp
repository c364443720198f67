/*
 * Accepts WebSocket clients on the loopback address and passes their messages to virtual hooks
 * meant for a subclass. A handshake first passes the origin check; the new connection is then
 * taken from the server, given its size limits and wired to the hooks, and on disconnect it is
 * reported and freed. Nothing listens until start() succeeds.
 */
#include "live/WSServerBase.h"

#include <QDebug>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

// The connection must be direct: the server reads the verdict from the authenticator as soon as
// the signal returns, so a queued slot would answer too late.
WSServerBase::WSServerBase(QString serverName, QObject* parent)
    : QObject(parent), server(new QWebSocketServer(serverName, QWebSocketServer::NonSecureMode, this))
{
    // Emitted during every handshake, on this thread.
    connect(server, &QWebSocketServer::originAuthenticationRequired, this, &WSServerBase::onOriginCheck,
            Qt::DirectConnection);
}

WSServerBase::~WSServerBase() = default;

bool WSServerBase::start(int port)
{
    if (server->isListening())
        return true;
    if (!server->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
        qDebug() << "WS-SERVER LISTEN FAILED:" << server->errorString();
        return false;
    }
    qDebug() << "START WS-SERVER";
    // UniqueConnection keeps a single link even if this line runs again; a second one would call
    // onConnect() twice per client.
    connect(server, &QWebSocketServer::newConnection, this, &WSServerBase::onConnect, Qt::UniqueConnection);
    return true;
}

bool WSServerBase::isListening() const
{
    return server->isListening();
}

quint16 WSServerBase::serverPort() const
{
    return server->isListening() ? server->serverPort() : 0;
}

void WSServerBase::onConnect()
{
    QWebSocket* socket = server->nextPendingConnection();
    if (!socket)
        return;
    qDebug() << "ON WS-CLIENT CONNECT";
    // Until here the socket is a child of the QWebSocketServer; from now on this object owns it.
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    connect(socket, &QWebSocket::textMessageReceived, this, &WSServerBase::processTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &WSServerBase::processBinaryMessage);
    connect(socket, &QWebSocket::disconnected, this, &WSServerBase::onDisconnect);
    clientConnected(socket);
}

void WSServerBase::onDisconnect()
{
    auto* socket = qobject_cast<QWebSocket*>(sender());
    if (!socket)
        return;
    qDebug() << "WS-CLIENT DISCONNECT";
    // The hook runs before the socket is scheduled for deletion, so an override can still use the
    // pointer, but must drop it from its own lists here.
    clientDisconnected(socket);
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    socket->deleteLater();
}

void WSServerBase::clientConnected(QWebSocket*) {}
void WSServerBase::clientDisconnected(QWebSocket*) {}

void WSServerBase::processTextMessage(QString) {}
void WSServerBase::processBinaryMessage(QByteArray) {}

bool WSServerBase::acceptsOrigin(const QString&) const
{
    return true;
}

void WSServerBase::onOriginCheck(QWebSocketCorsAuthenticator* authenticator)
{
    const bool allowed = acceptsOrigin(authenticator->origin());
    if (!allowed)
        qDebug() << "WS-CLIENT REFUSED: origin" << authenticator->origin();
    authenticator->setAllowed(allowed);
}
