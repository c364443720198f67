/*
 * Builds the request addresses and reads the counters out of the replies, keeping no state of its
 * own. The address builders check the root and the live id first and return an empty QUrl when
 * either fails, so callers must test for that before sending. Only then is the query with the
 * token added.
 */
#include "live/LiveStatRequests.h"
#include "core/SettingsManager.h"
#include "platform/ServiceAddress.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

const char* const group = "LiveStat";

// A JSON number as an int; other types count as 0.
int number(const QJsonValue& v)
{
    // The fraction is cut off: 12.9 gives 12.
    return v.isDouble() ? int(v.toDouble()) : 0;
}

// A value for QUrlQuery, which keeps "%XX" sequences and sends "+" as it
// is (a server reads it as a blank): both written out so the value arrives
// as given.
QString value(QString v)
{
    // The percent sign must go first: "a+b%" becomes "a+b%25" and then "a%2Bb%25". In the other
    // order the new "%2B" would itself turn into "%252B".
    return v.replace('%', "%25").replace('+', "%2B");
}

} // namespace

QString LiveStatRequests::graphApiRoot()
{
    return SettingsManager(group).getStringValue("GraphApiRoot", QString(), "https://graph.facebook.com");
}

QString LiveStatRequests::commentsPageRoot()
{
    return SettingsManager(group).getStringValue("CommentsPageRoot", QString(), "https://pages.zentrovia.app");
}

bool LiveStatRequests::isUsableRoot(const QUrl& root)
{
    return ServiceAddress::isUsableRoot(root);
}

bool LiveStatRequests::isValidLiveId(const QString& liveId)
{
    // An empty id fails too, as the pattern asks for at least one character.
    static const QRegularExpression pattern("^[0-9A-Za-z_]+$");
    return pattern.match(liveId).hasMatch();
}

QUrl LiveStatRequests::request(const QString& root, const QString& liveId, const QString& subPath)
{
    QUrl url(root);
    if (!isUsableRoot(url) || !isValidLiveId(liveId))
        return QUrl();
    QString path = url.path();
    // Avoids a double slash: root path "/v1/" is cut to "/v1", which with id 12 and "/comments"
    // gives "/v1/12/comments".
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + "/" + liveId + subPath);
    return url;
}

QUrl LiveStatRequests::viewersUrl(const QString& root, const QString& liveId, const QString& token)
{
    QUrl url = request(root, liveId, QString());
    if (url.isEmpty())
        return url;
    QUrlQuery q;
    q.addQueryItem("fields", "live_views");
    q.addQueryItem("access_token", value(token));
    url.setQuery(q);
    return url;
}

QUrl LiveStatRequests::reactionsUrl(const QString& root, const QString& liveId, const QString& type,
                                    const QString& token)
{
    QUrl url = request(root, liveId, "/reactions");
    if (url.isEmpty())
        return url;
    QUrlQuery q;
    q.addQueryItem("type", value(type));
    q.addQueryItem("summary", "total_count");
    q.addQueryItem("access_token", value(token));
    url.setQuery(q);
    return url;
}

QUrl LiveStatRequests::commentsUrl(const QString& root, const QString& liveId, const QString& token)
{
    QUrl url = request(root, liveId, "/comments");
    if (url.isEmpty())
        return url;
    QUrlQuery q;
    q.addQueryItem("summary", "total_count");
    // Asks for no comment entries, since only the total in the summary is read.
    q.addQueryItem("limit", "0");
    q.addQueryItem("access_token", value(token));
    url.setQuery(q);
    return url;
}

QUrl LiveStatRequests::commentsPageUrl(const QString& root, const QString& liveId, const QString& token)
{
    QUrl url(root);
    if (!isUsableRoot(url) || !isValidLiveId(liveId))
        return QUrl();
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + "/comments/fbcomments.html");
    QUrlQuery q;
    // The id travels in the query here, so request(), which puts it into the path, cannot be used.
    q.addQueryItem("live_id", value(liveId));
    q.addQueryItem("auth_token", value(token));
    url.setQuery(q);
    return url;
}

QString LiveStatRequests::origin(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    // Default ports are written out, so https without a port and https with 443 compare as equal.
    // Another scheme without a port gets -1.
    const int port = url.port(url.scheme() == "https" ? 443 : url.scheme() == "http" ? 80 : -1);
    return url.scheme().toLower() + "://" + url.host().toLower() + ":" + QString::number(port);
}

QString LiveStatRequests::forLog(const QUrl& url)
{
    QUrl shown = url;
    QUrlQuery q(url);
    for (const char* key : {"access_token", "auth_token"}) {
        if (q.hasQueryItem(key)) {
            // The key itself stays, moved to the end of the query, so the log still shows that a
            // token was sent.
            q.removeAllQueryItems(key);
            q.addQueryItem(key, "***");
        }
    }
    shown.setQuery(q);
    return shown.toString();
}

int LiveStatRequests::viewersCount(const QByteArray& body, bool* ok)
{
    // Unreadable text gives an empty object and thus 0, the same as a real count of 0; only ok
    // tells them apart.
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    if (ok)
        *ok = o.value("live_views").isDouble();
    return number(o.value("live_views"));
}

int LiveStatRequests::totalCount(const QByteArray& body, bool* ok)
{
    const QJsonObject summary = QJsonDocument::fromJson(body).object().value("summary").toObject();
    if (ok)
        *ok = summary.value("total_count").isDouble();
    return number(summary.value("total_count"));
}
