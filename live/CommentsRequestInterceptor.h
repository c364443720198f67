#pragma once
#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

// The comments page's address carries the live access token: a request to
// another origin (a frame, a picture, a script, a fetch) gets as Referer at
// most the origin it came from, never the address.
class CommentsRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    explicit CommentsRequestInterceptor(QObject* parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // The Referer a request from `initiator` to `target` may carry:
    // `unchanged` for one of the same origin, else the initiator's origin
    // ("scheme://host[:port]/"), or nothing when that is unknown or the
    // request leaves https.
    struct Referer
    {
        bool unchanged = false;
        QByteArray value;
    };
    static Referer refererFor(const QUrl& initiator, const QUrl& target);
};
