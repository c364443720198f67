#pragma once
#include <QObject>
#include <QString>

class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

// A plain WebSocket server on the IPv4 loopback address: any number of
// clients, each freed when it goes away; every message goes to a hook.
class WSServerBase : public QObject
{
    Q_OBJECT
public:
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

private:
    void onOriginCheck(QWebSocketCorsAuthenticator* authenticator);

    QWebSocketServer* server;
};
