#pragma once
#include <QObject>
#include <QString>

class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

// A plain WebSocket server on the IPv4 loopback address: any number of
// clients, each freed when it goes away; every message goes to a hook.
// A client whose message (or frame) grows past kMaxMessageBytes is closed
// with 1009 before the rest is read.
class WSServerBase : public QObject
{
    Q_OBJECT
public:
    // Far above the largest message the pages send (a "start" of a few
    // hundred bytes), far below what would stall the window.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

    WSServerBase(QString serverName, QObject* parent = nullptr);
    ~WSServerBase() override;

    // Listens on 127.0.0.1 at `port` (0: one the system picks); true at once
    // when already listening.
    bool start(int port);
    bool isListening() const;
    // The port in use; 0 when not listening.
    quint16 serverPort() const;

public slots:
    virtual void processTextMessage(QString message);
    virtual void processBinaryMessage(QByteArray message);
    void onConnect();
    void onDisconnect();

protected:
    // Whether a client whose page has this origin may connect; all may in
    // the base.
    virtual bool acceptsOrigin(const QString& origin) const;
    // Told of every client taken and gone; nothing in the base.
    virtual void clientConnected(QWebSocket* socket);
    virtual void clientDisconnected(QWebSocket* socket);

private:
    void onOriginCheck(QWebSocketCorsAuthenticator* authenticator);

    QWebSocketServer* server;
};
