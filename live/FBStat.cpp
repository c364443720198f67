/*
 * Polls three kinds of counter over three network channels and stores the results in stat. start()
 * arms one timer per kind; viewers and comments arm their next poll when a reply arrives,
 * reactions as soon as a round is sent. Armed polls and replies carry the generation they were
 * made under, so an accepted start() or a stop(), which raise the number, end everything older. A
 * failed or unreadable reply leaves the last counter in place.
 */
#include "live/FBStat.h"
#include "core/IManager.h"
#include "live/Comments.h"
#include "live/LiveStatRequests.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QtDebug>

namespace {

// Indexed by Kind, so the order must follow that enum.
const char* const kindNames[] = {"VIEWERS", "REACTIONS", "COMMENTS"};
const char* const generationProperty = "zvGeneration";

} // namespace

FBStat::FBStat(QObject* parent) : LiveStat(parent)
{
    // Each name is both the type asked for in the request and the key of its counter in stat.
    reactions = QStringList{"LIKE", "LOVE", "HAHA", "WOW", "SAD", "ANGRY"};
}

FBStat::~FBStat() = default;

void FBStat::start(QString liveId, QString newToken)
{
    // This return and the next leave a session that is already running untouched.
    if (liveId == "NONE")
        return;
    if (!LiveStatRequests::isValidLiveId(liveId)) {
        qDebug().noquote() << "FB STAT: refused live id" << liveId.left(64);
        return;
    }
    // A second start restarts the polls of the new live video.
    releaseChannels();
    // Must be raised before the arm calls below, which capture the current number.
    ++generation;
    live = liveId;
    token = newToken;
    running = true;
    for (bool& logged : failureLogged)
        logged = false;
    rootLogged = false;
    if (global_manager)
        global_manager->setLiveToken(token);

    viewersChannel = new QNetworkAccessManager(this);
    reactionsChannel = new QNetworkAccessManager(this);
    commentsChannel = new QNetworkAccessManager(this);
    connect(viewersChannel, &QNetworkAccessManager::finished, this, &FBStat::replyFinished);
    connect(reactionsChannel, &QNetworkAccessManager::finished, this, &FBStat::replyReactionFinished);
    connect(commentsChannel, &QNetworkAccessManager::finished, this, &FBStat::replyCommentsFinished);

    arm(timing.firstViewers, &FBStat::sendRequest);
    arm(timing.firstReactions, &FBStat::sendReactionRequest);
    arm(timing.firstComments, &FBStat::sendCommentsRequest);
}

void FBStat::stop()
{
    // A repeated stop() ends here, so the counters are not emptied and announced twice.
    if (!running)
        return;
    running = false;
    ++generation; // polls already armed find a stale generation and end
    releaseChannels();
    endSession();
}

void FBStat::doFakeStat()
{
    if (live.isEmpty())
        live = "fake_live_id";
    // Lets showCommentsBlock() and stop() work on the fake session too, although no poll is armed
    // here.
    running = true;
    stat["EYE"] = 1200;
    stat["LIKE"] = 5632;
    stat["LOVE"] = 180;
    stat["HAHA"] = 12300;
    stat["WOW"] = 78;
    stat["SAD"] = 22;
    stat["ANGRY"] = 1;
    stat["COMMENTS"] = 240;
    emit newLiveStat();
}

void FBStat::showCommentsBlock()
{
    if (!running)
        return;
    const QUrl url = LiveStatRequests::commentsPageUrl(LiveStatRequests::commentsPageRoot(), live, token);
    if (url.isEmpty()) {
        qDebug() << "FB COMMENTS: the comments page root is not a usable address";
        return;
    }
    qDebug().noquote() << "FB COMMENTS URL:" << LiveStatRequests::forLog(url);
    comments->showNormal();
    comments->openURL(url.toString(QUrl::FullyEncoded));
}

// Arms a single shot: a poll goes on only if something arms it again. A timer armed under
// generation 3 does nothing once stop() has made it 4, and it dies with this object, its context.
void FBStat::arm(int ms, void (FBStat::*send)())
{
    const quint64 g = generation;
    QTimer::singleShot(ms, this, [this, g, send] {
        if (g == generation)
            (this->*send)();
    });
}

QNetworkReply* FBStat::get(QNetworkAccessManager* channel, const QUrl& url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timing.requestTimeout);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = channel->get(request);
    reply->setProperty(generationProperty, generation);
    return reply;
}

// The handlers call this after deleteLater(), so a stale reply is ignored but still freed.
bool FBStat::current(QNetworkReply* reply) const
{
    return running && reply->property(generationProperty).toULongLong() == generation;
}

void FBStat::sendRequest()
{
    // The generation check in arm() is not enough: a slot of newLiveStat may call stop() before
    // replyFinished arms the next poll, which then captures the new number and is ended here.
    if (!running || !viewersChannel)
        return;
    const QUrl url = LiveStatRequests::viewersUrl(LiveStatRequests::graphApiRoot(), live, token);
    if (url.isEmpty()) {
        // No request goes out, so no reply would arm the next poll. The root is read again each
        // time, so a corrected setting takes effect without a new start().
        reportUnusableRoot();
        arm(timing.viewersAfterReply, &FBStat::sendRequest);
        return;
    }
    get(viewersChannel, url);
}

void FBStat::sendReactionRequest()
{
    if (!running || !reactionsChannel)
        return;
    const QString root = LiveStatRequests::graphApiRoot();
    for (const QString& type : reactions) {
        const QUrl url = LiveStatRequests::reactionsUrl(root, live, type, token);
        if (url.isEmpty()) {
            reportUnusableRoot();
            // The root is the same for each type, so the remaining ones would fail as well.
            break;
        }
        get(reactionsChannel, url)->setProperty("zvType", type);
    }
    // Armed once per round and not in the reply handler: six replies arming a round each would
    // turn 6 requests into 36, then 216.
    arm(timing.reactionsEvery, &FBStat::sendReactionRequest);
}

void FBStat::sendCommentsRequest()
{
    if (!running || !commentsChannel)
        return;
    const QUrl url = LiveStatRequests::commentsUrl(LiveStatRequests::graphApiRoot(), live, token);
    if (url.isEmpty()) {
        reportUnusableRoot();
        arm(timing.commentsAfterReply, &FBStat::sendCommentsRequest);
        return;
    }
    get(commentsChannel, url);
}

// Success needs both no network error and a status from 200 to 299. A reply without any HTTP
// status reads as 0 and fails. True says nothing about the content, which the caller parses and
// passes to noteParsed().
bool FBStat::readReply(QNetworkReply* reply, Kind kind, QByteArray* body)
{
    *body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
        return true;
    if (!failureLogged[kind]) {
        failureLogged[kind] = true;
        // The error text may carry the address, and with it the token.
        qDebug().noquote() << "FB STAT" << kindNames[kind] << "REQUEST FAILED: network error" << int(reply->error())
                           << "HTTP" << status << "(last counters kept)";
    }
    return false;
}

// Within a session only a parsed body allows the next failure of its kind to be logged: fail,
// fail, good, fail writes two lines.
void FBStat::noteParsed(bool ok, Kind kind)
{
    if (ok) {
        failureLogged[kind] = false;
        return;
    }
    if (!failureLogged[kind]) {
        failureLogged[kind] = true;
        qDebug().noquote() << "FB STAT" << kindNames[kind] << "REPLY NOT UNDERSTOOD (last counters kept)";
    }
}

void FBStat::replyFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!current(reply))
        return;
    QByteArray body;
    if (readReply(reply, Viewers, &body)) {
        bool ok = false;
        const int views = LiveStatRequests::viewersCount(body, &ok);
        noteParsed(ok, Viewers);
        if (ok)
            stat["EYE"] = views;
    }
    // Sent after a failed reply too. It also announces what the reaction and comments handlers
    // have stored since the last time, as they emit nothing themselves.
    emit newLiveStat();
    arm(timing.viewersAfterReply, &FBStat::sendRequest);
}

void FBStat::replyReactionFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!current(reply))
        return;
    // The replies of a round share this handler; the type attached when sending tells which
    // counter to write.
    const QString type = reply->property("zvType").toString();
    if (type.isEmpty())
        return;
    QByteArray body;
    if (!readReply(reply, Reactions, &body))
        return;
    bool ok = false;
    const int total = LiveStatRequests::totalCount(body, &ok);
    noteParsed(ok, Reactions);
    if (ok)
        stat[type] = total;
}

void FBStat::replyCommentsFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!current(reply))
        return;
    QByteArray body;
    if (readReply(reply, Comments_, &body)) {
        bool ok = false;
        const int total = LiveStatRequests::totalCount(body, &ok);
        noteParsed(ok, Comments_);
        if (ok)
            stat["COMMENTS"] = total;
    }
    // Reached after a failure as well, so one bad reply does not end the polling.
    arm(timing.commentsAfterReply, &FBStat::sendCommentsRequest);
}

void FBStat::reportUnusableRoot()
{
    if (rootLogged)
        return;
    rootLogged = true;
    qDebug() << "FB STAT: the Graph API root is not a usable address (https, or http to a loopback address)";
}

void FBStat::releaseChannels()
{
    // Disconnected first, so that aborted replies do not reach the handlers. deleteLater() is
    // needed because a slot of newLiveStat may call stop() while a channel's finished signal is
    // still being handled. The null pointers make the send methods return.
    for (QNetworkAccessManager** channel : {&viewersChannel, &reactionsChannel, &commentsChannel}) {
        if (*channel) {
            // Replies still open are aborted with their channel.
            (*channel)->disconnect(this);
            (*channel)->deleteLater();
            *channel = nullptr;
        }
    }
}
