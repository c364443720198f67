#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <functional>

// A plain HTTP server on 127.0.0.1 (a free port) standing in for a web
// service or a web page: each request (GET, or POST with a body) goes to a handler that picks the status,
// body and a delay before the answer. Lives on the test's thread.
class LocalHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;
        QByteArray location; // sent as Location (with a 3xx status)
    };
    struct Request
    {
        QUrl target; // path and query as sent
        qint64 atMs; // since start()
        QByteArray method = "GET";
        QByteArray contentType;
        QByteArray body; // as sent (Content-Length bytes)
        QByteArray referer; // the Referer header; empty when none came
    };
    using Handler = std::function<Reply(const QUrl& target)>;

    bool start();
    QString url(const QString& path = QString()) const;
    void setHandler(Handler h) { handler = std::move(h); }

    QList<Request> requests() const { return received; }
    // Requests whose path is `path`.
    int count(const QString& path) const;
    void clear() { received.clear(); }

protected:
    void incomingConnection(qintptr handle) override;

private:
    Handler handler;
    QList<Request> received;
    QElapsedTimer clock;
};
