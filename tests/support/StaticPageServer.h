#pragma once
#include <QByteArray>
#include <QStringList>
#include <QTcpServer>

// A plain HTTP server on loopback that answers every GET with one HTML page
// (a stand-in for a service page); it keeps the request lines it saw.
class StaticPageServer : public QTcpServer
{
public:
    explicit StaticPageServer(QByteArray html);
    bool start();
    int port() const { return serverPort(); }
    // "http://127.0.0.1:<port>" followed by `path`.
    QString address(const QString& path) const;
    QStringList requests() const { return seen; }

private:
    void serve();

    QByteArray page;
    QStringList seen;
};
