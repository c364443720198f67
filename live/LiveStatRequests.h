#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>

// The addresses and replies of the audience statistics: the Graph API's
// three request kinds, the comments page address and the checks that keep
// outside values from changing what a request does. Values in, values out.
class LiveStatRequests
{
public:
    // Settings of the group "LiveStat": the Graph API root ("GraphApiRoot")
    // and the comments page root ("CommentsPageRoot").
    static QString graphApiRoot();
    static QString commentsPageRoot();

    // A root address that may be used: https with a host, or plain http to
    // a loopback address (local stand-ins). No query, fragment or user info.
    static bool isUsableRoot(const QUrl& root);

    // Live ids are the service's own: letters, digits and "_" only.
    static bool isValidLiveId(const QString& liveId);

    // The requests; invalid when the root is not usable or the id not valid.
    static QUrl viewersUrl(const QString& root, const QString& liveId, const QString& token);
    static QUrl reactionsUrl(const QString& root, const QString& liveId, const QString& type,
                             const QString& token);
    static QUrl commentsUrl(const QString& root, const QString& liveId, const QString& token);
    static QUrl commentsPageUrl(const QString& root, const QString& liveId, const QString& token);

    // The origin ("scheme://host:port") of an address, for the page bridge.
    static QString origin(const QUrl& url);

    // The address with the values of "access_token" and "auth_token" left
    // out, for log lines.
    static QString forLog(const QUrl& url);

    // Reply bodies: "live_views" for viewers, "summary"/"total_count" for
    // reactions and comments. `ok` is false for a body that is not a JSON
    // object or whose value is no number (an error object of the service, say).
    static int viewersCount(const QByteArray& body, bool* ok = nullptr);
    static int totalCount(const QByteArray& body, bool* ok = nullptr);

private:
    static QUrl request(const QString& root, const QString& liveId, const QString& subPath);
};
