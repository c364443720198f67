#pragma once
#include <QString>
#include <QWidget>

class CustomWebView;
class JSBridge;
class QWebChannel;

// Hosts the comments page and its script object: the page sees an object
// "Zentrovia" on its window with sendJSONMessage_(text) and getAuthToken().
// Messages come out as incomeMessage; the token is the engine's live token,
// given only to documents of the allowed origin.
class WebViewInQt : public QWidget
{
    Q_OBJECT
public:
    explicit WebViewInQt(QWidget* parent);
    ~WebViewInQt() override;

    void setAllowedOrigin(const QString& origin);
    void loadRequest(const QString& url);
    QString getAuthToken() const;
    void sendMessage(QString msg) { emit incomeMessage(msg); }
    // The page already shown forgets its token; pages loaded later get the
    // engine's current one.
    void clearToken();

    CustomWebView* view() const { return webView; }

    // The start-up script given to a document: the channel's client, then
    // the "Zentrovia" object holding `token`.
    static QString startUpScript(const QString& token);

signals:
    void incomeMessage(QString msg);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The script for the next document: the token only for the origin.
    void prepareDocumentScript(bool withToken);

    JSBridge* bridge = nullptr;
    QWebChannel* channel = nullptr;
    CustomWebView* webView = nullptr;
};
