#pragma once
#include <QPointer>
#include <QWebEngineView>

class CommentsPage;
class WebViewInQt;

// The web view of the comments window, showing a CommentsPage.
class CustomWebView : public QWebEngineView
{
    Q_OBJECT
public:
    CustomWebView(WebViewInQt* container, QWidget* parent);

    CommentsPage* commentsPage() const { return pageObject; }

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    QPointer<WebViewInQt> container;
    CommentsPage* pageObject = nullptr;
};
