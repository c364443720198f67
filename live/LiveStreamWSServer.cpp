/*
 * Lets a web page start and stop the stream through JSON text messages, with "start" obeyed only
 * during a wait that setStartPending(true) opens. Pages connecting during the wait are remembered;
 * it ends with an accepted "start", at the time limit or when the last remembered page leaves. The
 * socket whose "start" was accepted becomes starter, and "stop" is taken from that one alone,
 * until streamEnded() forgets it. "check" is answered at any time.
 */
#include "live/LiveStreamWSServer.h"
#include "core/IManager.h"
#include "live/StreamSettings.h"

#include <QDebug>
#include <QJsonDocument>
#include <QUrl>
#include <QWebSocket>

LiveStreamWSServer::LiveStreamWSServer(QObject* parent) : WSServerBase("Zentrovia Server", parent)
{
    waitTimer.setSingleShot(true);
    connect(&waitTimer, &QTimer::timeout, this, [this] { endWait("no start in time"); });
}

void LiveStreamWSServer::setStartPending(bool pending)
{
    startPending = pending;
    // Pages that connected before the wait are not in the list, so their closing does not end it.
    waitingPages.clear();
    if (pending)
        waitTimer.start(waitLimitMs);
    else
        waitTimer.stop();
}

void LiveStreamWSServer::streamEnded()
{
    starter = nullptr;
    setStartPending(false);
}

void LiveStreamWSServer::endWait(const char* why)
{
    if (!startPending)
        return;
    // Done before the signal, so that its slots find the wait already over.
    setStartPending(false);
    qDebug() << "WS START WAIT ENDED:" << why;
    emit startWaitEnded();
}

void LiveStreamWSServer::clientConnected(QWebSocket* socket)
{
    if (startPending)
        waitingPages.append(socket);
}

void LiveStreamWSServer::clientDisconnected(QWebSocket* socket)
{
    if (!startPending)
        return;
    const bool wasWaiting = waitingPages.removeAll(QPointer<QWebSocket>(socket)) > 0;
    // Sockets already deleted read as null here; left in, they would keep the list from ever
    // becoming empty.
    waitingPages.removeAll(QPointer<QWebSocket>());
    // The page that Live opened has gone: a later "start" would come from
    // nothing the operator is looking at.
    if (wasWaiting && waitingPages.isEmpty())
        endWait("the page closed");
}

void LiveStreamWSServer::setAllowedOrigins(const QStringList& list)
{
    origins.clear();
    for (const QString& o : list) {
        const QString origin = originOf(o);
        if (!origin.isEmpty())
            origins.append(origin);
    }
}

// Both the configured list and the origin being checked pass through here, so a path, outer blanks
// or capitals in the host make no difference.
QString LiveStreamWSServer::originOf(const QString& pageUrl)
{
    const QUrl url(pageUrl.trimmed());
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "http" && url.scheme() != "https"))
        return QString();
    QString origin = url.scheme() + "://" + url.host().toLower();
    if (url.port() != -1)
        origin += ":" + QString::number(url.port());
    return origin;
}

bool LiveStreamWSServer::acceptsOrigin(const QString& origin) const
{
    const QString normalised = originOf(origin);
    // An origin such as "null" has no host, normalises to an empty string and is refused.
    return !normalised.isEmpty() && origins.contains(normalised);
}

void LiveStreamWSServer::processTextMessage(QString message)
{
    QJsonObject object = QJsonDocument::fromJson(message.toLocal8Bit()).object();
    // The raw text may hold the stream key or the token: only what is left
    // without them reaches the log.
    const QJsonObject shown = StreamSettings::withoutSecrets(object);
    qDebug() << "LIVESTREAM WS MESSAGE:" << message.size() << "chars";
    qDebug() << "OBJECT:" << QJsonDocument(shown).toJson(QJsonDocument::Compact).constData();

    // take() also removes the command, so startStream carries only the other fields.
    const QJsonValue commandValue = object.take("command");
    if (!commandValue.isString())
        return;
    const QString command = commandValue.toString();
    if (command == "start") {
        if (!startPending) {
            qDebug() << "WS START REFUSED: no go-live is waiting for a page";
            return;
        }
        // Closed before the signal: one wait admits one start, and a second is refused.
        setStartPending(false);
        // sender() is null when this is called directly and not by a signal; a later "stop" is
        // then refused.
        starter = qobject_cast<QWebSocket*>(sender());
        emit startStream(object);
    } else if (command == "stop") {
        if (!starter || starter != sender()) {
            qDebug() << "WS STOP REFUSED: not the page that started the stream";
            return;
        }
        emit stopStream();
    } else if (command == "check") {
        // A status function, when set, goes before the engine; with neither, the answer is an
        // empty text.
        const QString state = status ? status() : (global_manager ? global_manager->getRTMPState() : QString());
        qDebug() << "ws-cmd check:" << state;
        if (auto* socket = qobject_cast<QWebSocket*>(sender()))
            socket->sendTextMessage(state);
    }
}
