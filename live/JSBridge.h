#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

class WebViewInQt;

// The object the comments page reaches through the web channel under the
// name "Zentrovia": page messages in, a notice when the token is asked for,
// and a signal that makes the page forget its token. The token itself never
// travels over the channel: it is written into the page's start-up script.
class JSBridge : public QObject
{
    Q_OBJECT
public:
    explicit JSBridge(WebViewInQt* container);

    void clearToken() { emit tokenCleared(); }

public slots:
    void sendJSONMessage(const QString& json);
    void tokenAsked();

signals:
    void tokenCleared();

private:
    QPointer<WebViewInQt> container;
};
