#pragma once
#include "live/WSServerBase.h"

#include <QJsonObject>
#include <QStringList>
#include <functional>

// The loopback bridge a service page talks to: "start" with the stream
// settings, "stop", and "check" for the live session's status text.
//
// Only pages of the configured origins may connect, and "start" is taken
// only while the main window waits for a page (after Live, before on air):
// another program on this machine must not be able to put the programme on
// air at an address of its choosing.
class LiveStreamWSServer : public WSServerBase
{
    Q_OBJECT
public:
    explicit LiveStreamWSServer(QObject* parent = nullptr);

    // Origins as "scheme://host[:port]"; none set: no page may connect.
    void setAllowedOrigins(const QStringList& origins);
    QStringList allowedOrigins() const { return origins; }
    // The origin of a page address ("http://h:8080/a/b.html" gives "http://h:8080").
    static QString originOf(const QString& pageUrl);

    void setStartPending(bool pending) { startPending = pending; }
    bool isStartPending() const { return startPending; }

    // Where "check" reads the status text; the engine's by default.
    void setStatusSource(std::function<QString()> source) { status = std::move(source); }

signals:
    void startStream(QJsonObject settings);
    void stopStream();

public slots:
    void processTextMessage(QString message) override;

protected:
    bool acceptsOrigin(const QString& origin) const override;

private:
    QStringList origins;
    bool startPending = false;
    std::function<QString()> status;
};
