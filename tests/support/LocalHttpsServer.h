#pragma once
#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <atomic>

// A small HTTPS server on 127.0.0.1 (a free port) for the web services the
// program asks: every GET is answered with the same status and body.
class LocalHttpsServer : public QTcpServer
{
    Q_OBJECT
public:
    // False when the certificate or key cannot be read, or nothing can listen.
    bool start(const QString& certificatePath, const QString& keyPath);

    QString url(const QString& path) const;
    void setReply(int status, const QByteArray& body, const QByteArray& contentType = "application/json");
    int requests() const { return requestCount; }
    QByteArray lastRequestPath() const { return lastPath; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    QSslCertificate certificate;
    QSslKey key;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    std::atomic<int> requestCount{0};
    QByteArray lastPath;
};
