/*
 * Polls a web API for the viewer and chat counts of a live video and publishes them through
 * newLiveStat(). start() arms two independent chains of single-shot timers: the video poll finds
 * the chat id, and the comments poll idles until there is one. A 401 reply to the video poll
 * clears the token and starts a renewal, which reads two secrets in turn, posts them and stores
 * the new token; if that fails, the session stops. Callbacks compare the generation they were
 * created in with the current one, so those left over from an ended session do nothing.
 */
#include "live/YTStat.h"
#include "core/IManager.h"
#include "core/SettingsManager.h"
#include "live/Comments.h"
#include "live/LiveStatRequests.h"
#include "live/StreamKeyStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QtDebug>
#include <functional>
#include <qt5keychain/keychain.h>

namespace {

const char* const group = "YTStat";

// Video and chat ids are the service's own: letters, digits, "_" and "-".
bool isValidId(const QString& id)
{
    // The class has no "%", "&" or "/", so an accepted id cannot alter the structure of a URL. The
    // "+" also refuses the empty string.
    static const QRegularExpression pattern("^[0-9A-Za-z_-]+$");
    return pattern.match(id).hasMatch();
}

// A value for QUrlQuery, which keeps "%XX" and sends "+" (a blank to a
// server) as they are: both written out so the value arrives as given.
QString value(QString v)
{
    // The percent sign must go first: "a+b%" becomes "a+b%25" and then "a%2Bb%25". In the other
    // order the new "%2B" would itself turn into "%252B".
    return v.replace('%', "%25").replace('+', "%2B");
}

// An empty URL is the sign of refusal that the callers test for. Trailing slashes are cut so that
// a root path "/v3/" and the sub-path "/videos" join as "/v3/videos".
QUrl withPath(const QString& root, const QString& sub)
{
    QUrl url(root);
    if (!LiveStatRequests::isUsableRoot(url))
        return QUrl();
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + sub);
    return url;
}

QUrl apiRequest(const QString& root, const QString& sub, const QString& part, const QString& liveId,
                const QString& token)
{
    if (!isValidId(liveId))
        return QUrl();
    QUrl url = withPath(root, sub);
    if (url.isEmpty())
        return url;
    QUrlQuery q;
    q.addQueryItem("access_token", value(token));
    q.addQueryItem("part", part);
    q.addQueryItem("id", value(liveId));
    url.setQuery(q);
    return url;
}

// The first element of "items", empty when there is none.
QJsonObject firstItem(const QByteArray& body)
{
    // Broken JSON, a missing "items" or a wrong type each fall through as an empty value, so
    // callers need only the one isEmpty() test.
    const QJsonArray items = QJsonDocument::fromJson(body).object().value("items").toArray();
    return items.isEmpty() ? QJsonObject() : items.first().toObject();
}

// Counts come as decimal strings; anything else counts 0.
int countOf(const QJsonValue& v)
{
    bool ok = false;
    // The string "1200" gives 1200. "3000000000" does not fit an int, so toInt() fails and the
    // result is 0.
    const int n = v.toString().toInt(&ok);
    return ok ? n : 0;
}

// One entry of the secret store: `done(found, text)`.
void readSecret(QObject* context, const char* key, std::function<void(bool, QString)> done)
{
    auto* job = new QKeychain::ReadPasswordJob(StreamKeyStore::serviceName(), context);
    job->setAutoDelete(true);
    job->setKey(key);
    // Passing the context as receiver drops the callback if that object is destroyed before the
    // job ends. An entry that exists but is empty is reported as not found.
    QObject::connect(job, &QKeychain::Job::finished, context, [job, done](QKeychain::Job*) {
        const bool found = job->error() == QKeychain::NoError && !job->textData().isEmpty();
        done(found, found ? job->textData() : QString());
    });
    job->start();
}

} // namespace

YTStat::YTStat(QObject* parent) : LiveStat(parent), channel(new QNetworkAccessManager(this)) {}

YTStat::~YTStat() = default;

QString YTStat::apiRoot()
{
    return SettingsManager(group).getStringValue("ApiRoot", QString(), "https://www.googleapis.com/youtube/v3");
}

QString YTStat::tokenEndpoint()
{
    return SettingsManager(group).getStringValue("TokenEndpoint", QString(), "https://oauth2.googleapis.com/token");
}

QString YTStat::clientId()
{
    return SettingsManager(group).getStringValue("ClientId");
}

const char* YTStat::refreshTokenKey()
{
    return "youtube_refresh_token";
}

const char* YTStat::clientSecretKey()
{
    return "youtube_client_secret";
}

QUrl YTStat::videoUrl(const QString& root, const QString& liveId, const QString& token)
{
    return apiRequest(root, "/videos", "liveStreamingDetails", liveId, token);
}

QUrl YTStat::broadcastUrl(const QString& root, const QString& liveId, const QString& token)
{
    return apiRequest(root, "/liveBroadcasts", "statistics", liveId, token);
}

QUrl YTStat::chatPageUrl(const QString& root, const QString& chatId, const QString& token)
{
    QUrl url = withPath(root, "/comments/ytcomments.html");
    if (url.isEmpty())
        return url;
    QUrlQuery q;
    q.addQueryItem("chat_id", value(chatId));
    q.addQueryItem("access_token", value(token));
    url.setQuery(q);
    return url;
}

QByteArray YTStat::renewalBody(const QString& refreshToken, const QString& clientId, const QString& secret)
{
    QUrlQuery q;
    q.addQueryItem("refresh_token", value(refreshToken));
    q.addQueryItem("grant_type", "refresh_token");
    q.addQueryItem("client_id", value(clientId));
    q.addQueryItem("client_secret", value(secret));
    // The values are already escaped by value(); full encoding leaves those "%2B" and "%25"
    // sequences alone and escapes what remains, such as blanks.
    return q.toString(QUrl::FullyEncoded).toUtf8();
}

void YTStat::start(QString liveId, QString newToken)
{
    qDebug().noquote() << "YT STAT START:" << liveId.left(64);
    // This return and the next come before any state changes, so a session already running goes on
    // undisturbed.
    if (liveId == "NONE")
        return;
    if (!isValidId(liveId)) {
        qDebug() << "YT STAT: refused live id";
        return;
    }
    ++generation; // a second start ends the polls of the first
    live = liveId;
    token = newToken;
    running = true;
    renewing = false;
    rootLogged = false;
    chat.clear();
    if (global_manager)
        global_manager->setLiveToken(token);
    // From here each chain re-arms itself after its own replies; arming one of them elsewhere as
    // well would double its request rate.
    arm(timing.firstVideo, &YTStat::getVideoInfo);
    arm(timing.pollEvery, &YTStat::getCommentsInfo);
}

void YTStat::stop()
{
    // The guard makes a repeated stop() harmless: endSession() runs once per session.
    if (!running)
        return;
    running = false;
    renewing = false;
    ++generation; // armed polls and open replies find a stale generation
    endSession();
}

void YTStat::doFakeStat()
{
    if (live.isEmpty())
        live = "fake_live_id";
    // No poll is armed here; the flag lets a later stop() get past its guard and end the session.
    running = true;
    stat["EYE"] = 1200;
    stat["COMMENTS"] = 240;
    emit newLiveStat();
}

void YTStat::showCommentsBlock()
{
    const QUrl url = chatPageUrl(LiveStatRequests::commentsPageRoot(), chat, token);
    if (url.isEmpty()) {
        qDebug() << "YT COMMENTS: the comments page root is not a usable address";
        return;
    }
    qDebug().noquote() << "YT COMMENTS URL:" << LiveStatRequests::forLog(url);
    comments->showNormal();
    comments->openURL(url.toString(QUrl::FullyEncoded));
}

// The timers are not cancelled, they are outdated: a poll armed in generation 4 fires after stop()
// has made it 5, sees the difference and ends its chain. Code that starts or ends a session must
// therefore raise the generation.
void YTStat::arm(int ms, void (YTStat::*poll)())
{
    const quint64 g = generation;
    QTimer::singleShot(ms, this, [this, g, poll] {
        if (g == generation)
            (this->*poll)();
    });
}

// Without a form this is a GET, otherwise a POST. Redirects from https to http are not followed,
// which matters because the requests carry tokens. The form is copied by post(), so the caller's
// buffer may be a local.
QNetworkReply* YTStat::send(const QUrl& url, const QByteArray* form)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timing.requestTimeout);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!form)
        return channel->get(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    return channel->post(request, *form);
}

// While the session runs, each path either arms the next poll or sends a request whose handler
// does. A new early return has to keep this up, or the viewer count silently freezes.
void YTStat::getVideoInfo()
{
    if (!running)
        return;
    // An empty token means a renewal is under way or none was given yet; the poll keeps looking
    // until one appears.
    if (token.isEmpty()) {
        arm(timing.waitForToken, &YTStat::getVideoInfo);
        return;
    }
    const QUrl url = videoUrl(apiRoot(), live, token);
    if (url.isEmpty()) {
        if (!rootLogged)
            qDebug() << "YT STAT: the API root is not a usable address (https, or http to a loopback address)";
        // Reported once per start(), not on every poll; polling goes on, so a corrected setting is
        // picked up without a restart.
        rootLogged = true;
        arm(timing.pollEvery, &YTStat::getVideoInfo);
        return;
    }
    QNetworkReply* reply = send(url);
    const quint64 g = generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, g] { videoFinished(reply, g); });
}

void YTStat::videoFinished(QNetworkReply* reply, quint64 g)
{
    reply->deleteLater();
    if (g != generation || !running)
        return;
    // Armed before the reply is examined, so an error, an empty body or a missing item costs one
    // round, not the whole chain. After a 401 this same timer finds the token cleared and switches
    // to the waiting interval.
    arm(timing.pollEvery, &YTStat::getVideoInfo);
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 401) {
        refreshToken();
        return;
    }
    const QByteArray body = reply->readAll();
    if (body.isEmpty())
        return;
    const QJsonObject item = firstItem(body);
    if (item.isEmpty())
        return;
    const QJsonObject details = item.value("liveStreamingDetails").toObject();
    const QString chatId = details.value("activeLiveChatId").toString();
    // The id comes from the network, so it is checked like the live id. Without an active chat it
    // becomes empty, which sends the comments poll back to idling.
    chat = isValidId(chatId) ? chatId : QString();
    if (!chat.isEmpty())
        stat["COMMENTS"] = -1;
    stat["EYE"] = countOf(details.value("concurrentViewers"));
    emit newLiveStat();
}

void YTStat::getCommentsInfo()
{
    if (!running)
        return;
    // An unknown chat and an unusable root both end as an empty URL, and both just wait for the
    // next round.
    const QUrl url = chat.isEmpty() ? QUrl() : broadcastUrl(apiRoot(), live, token);
    if (url.isEmpty()) {
        arm(timing.pollEvery, &YTStat::getCommentsInfo);
        return;
    }
    qDebug().noquote() << "GET COMMENTS INFO:" << LiveStatRequests::forLog(url);
    QNetworkReply* reply = send(url);
    const quint64 g = generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, g] { commentsFinished(reply, g); });
}

void YTStat::commentsFinished(QNetworkReply* reply, quint64 g)
{
    reply->deleteLater();
    if (g != generation || !running)
        return;
    arm(timing.pollEvery, &YTStat::getCommentsInfo);
    // The HTTP status is not examined here: an error reply has no items and leaves the last count
    // in place. Starting a renewal is left to videoFinished().
    const QJsonObject item = firstItem(reply->readAll());
    if (item.isEmpty())
        return;
    stat["COMMENTS"] = countOf(item.value("statistics").toObject().value("totalChatCount"));
    emit newLiveStat();
}

void YTStat::refreshToken()
{
    // A further 401 that arrives during a renewal stops here, so only one exchange runs at a time.
    if (!running || renewing)
        return;
    renewing = true;
    // The video poll waits for the new token.
    token.clear();
    if (global_manager)
        global_manager->setLiveToken(QString());
    const quint64 g = generation;
    // Both reads are asynchronous and stop() or start() may run in between, so the generation is
    // compared again after each one. Otherwise an old renewal could put its token into a new
    // session.
    readSecret(this, refreshTokenKey(), [this, g](bool found, QString refresh) {
        if (g != generation)
            return;
        if (!found) {
            renewalFailed("no refresh token in the secret store");
            return;
        }
        readSecret(this, clientSecretKey(), [this, g, refresh](bool found, QString secret) {
            if (g != generation)
                return;
            if (!found) {
                renewalFailed("no client secret in the secret store");
                return;
            }
            postRenewal(refresh, secret);
        });
    });
}

void YTStat::postRenewal(const QString& refresh, const QString& secret)
{
    const QString id = clientId();
    const QUrl endpoint(tokenEndpoint());
    if (id.isEmpty()) {
        renewalFailed("no client id set");
        return;
    }
    // Checked before the request is built, because its body carries the refresh token and the
    // client secret.
    if (!LiveStatRequests::isUsableRoot(endpoint)) {
        renewalFailed("the token endpoint is not a usable address");
        return;
    }
    const QByteArray form = renewalBody(refresh, id, secret);
    QNetworkReply* reply = send(endpoint, &form);
    const quint64 g = generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, g] { renewalFinished(reply, g); });
}

void YTStat::renewalFinished(QNetworkReply* reply, quint64 g)
{
    reply->deleteLater();
    if (g != generation || !running)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString fresh =
        QJsonDocument::fromJson(reply->readAll()).object().value("access_token").toString();
    // All conditions must hold: a 200 reply whose JSON has no "access_token" counts as a failure
    // too.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300 || fresh.isEmpty()) {
        // Neither the error text nor the body: both may carry a token.
        renewalFailed(QString("network error %1, HTTP %2").arg(int(reply->error())).arg(status));
        return;
    }
    // No poll is armed here, since the video poll is still ticking and finds the new token on its
    // next round. Clearing the flag lets a later 401 start another renewal.
    renewing = false;
    token = fresh;
    if (global_manager)
        global_manager->setLiveToken(token);
    qDebug() << "REFRESH TOKEN";
}

void YTStat::renewalFailed(const QString& why)
{
    qDebug().noquote() << "YT STAT: TOKEN RENEWAL FAILED:" << why << "(statistics stopped)";
    // stop() also raises the generation, which ends the waiting video poll; only a new start()
    // resumes the statistics.
    stop();
}
