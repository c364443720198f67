/*
 * Limits what cross-origin requests reveal about their initiator: interceptRequest asks refererFor
 * for a decision and overwrites the Referer header unless both origins match.
 */
#include "live/CommentsRequestInterceptor.h"
#include "live/LiveStatRequests.h"

CommentsRequestInterceptor::CommentsRequestInterceptor(QObject* parent) : QWebEngineUrlRequestInterceptor(parent)
{
}

CommentsRequestInterceptor::Referer CommentsRequestInterceptor::refererFor(const QUrl& initiator, const QUrl& target)
{
    Referer r;
    const QString from = LiveStatRequests::origin(initiator);
    const QString scheme = initiator.scheme().toLower();
    if (!from.isEmpty() && from == LiveStatRequests::origin(target)) {
        r.unchanged = true;
        return r;
    }
    if (from.isEmpty() || (scheme != "http" && scheme != "https"))
        return r;
    // The value stays empty here, so a request from https to http does not reveal even the origin.
    if (scheme == "https" && target.scheme().toLower() != "https")
        return r;
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(initiator.host());
    // port() is -1 when the address names none, and setPort(-1) leaves it out again.
    origin.setPort(initiator.port());
    origin.setPath("/");
    r.value = origin.toEncoded();
    return r;
}

void CommentsRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const Referer r = refererFor(info.initiator(), info.requestUrl());
    if (!r.unchanged)
        info.setHttpHeader("Referer", r.value);
}
