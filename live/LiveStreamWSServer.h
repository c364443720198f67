#pragma once
#include "live/WSServerBase.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

// The loopback bridge a service page talks to: "start" with the stream
// settings, "stop", and "check" for the live session's status text.
//
// Only pages of the configured origins may connect, and "start" is taken
// only while the main window waits for a page (after Live, before on air):
// another program on this machine must not be able to put the programme on
// air at an address of its choosing. The wait ends when the pages that
// connected during it have all gone, or after kStartWaitMs; "stop" is taken
// only from the connection whose "start" began the stream.
class LiveStreamWSServer : public WSServerBase
{
    Q_OBJECT
public:
    // Long enough to sign in at the service (a password, a second factor,
    // choosing where to stream); a page that never answers ends the wait.
    static constexpr int kStartWaitMs = 5 * 60 * 1000;

    explicit LiveStreamWSServer(QObject* parent = nullptr);

    // Origins as "scheme://host[:port]"; none set: no page may connect.
    void setAllowedOrigins(const QStringList& origins);
    QStringList allowedOrigins() const { return origins; }
    // The origin of a page address ("http://h:8080/a/b.html" gives "http://h:8080").
    static QString originOf(const QString& pageUrl);

    // True: Live was pressed and a page's "start" is awaited (a new wait,
    // bounded by the wait limit); false: none is.
    void setStartPending(bool pending);
    bool isStartPending() const { return startPending; }
    // For waits begun after the call; kStartWaitMs unless set.
    void setStartWaitLimit(int ms) { waitLimitMs = ms; }
    // The stream is over (stopped, failed, or started elsewhere): no page's
    // "stop" refers to it any more, and no wait goes on.
    void streamEnded();

    // Where "check" reads the status text; the engine's by default.
    void setStatusSource(std::function<QString()> source) { status = std::move(source); }

signals:
    void startStream(QJsonObject settings);
    void stopStream();
    // The wait for "start" ended without one.
    void startWaitEnded();

public slots:
    void processTextMessage(QString message) override;

protected:
    bool acceptsOrigin(const QString& origin) const override;
    void clientConnected(QWebSocket* socket) override;
    void clientDisconnected(QWebSocket* socket) override;

private:
    void endWait(const char* why);

    QStringList origins;
    bool startPending = false;
    std::function<QString()> status;
    int waitLimitMs = kStartWaitMs;
    QTimer waitTimer;
    // Connections made during the wait, and the one whose start is on.
    QList<QPointer<QWebSocket>> waitingPages;
    QPointer<QWebSocket> starter;
};
