#include "live/CommentsPage.h"
#include "live/CommentsRequestInterceptor.h"
#include "live/LiveStatRequests.h"

#include <QtDebug>

CommentsPage::CommentsPage(QObject* parent) : QWebEnginePage(parent)
{
    setUrlRequestInterceptor(new CommentsRequestInterceptor(this));
}

bool CommentsPage::isAllowed(const QUrl& url) const
{
    if (url.toString() == "about:blank")
        return true;
    return !allowed.isEmpty() && LiveStatRequests::origin(url) == allowed;
}

bool CommentsPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame)
        return true; // frames of other origins get no bridge (see WebViewInQt)
    if (!isAllowed(url)) {
        qDebug().noquote() << "COMMENTS PAGE: navigation to" << LiveStatRequests::origin(url) << "refused";
        return false;
    }
    if (beforeNavigation)
        beforeNavigation(!allowed.isEmpty() && LiveStatRequests::origin(url) == allowed);
    return true;
}

QWebEnginePage* CommentsPage::createWindow(WebWindowType)
{
    return nullptr;
}

void CommentsPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                            const QString&)
{
    // The page's own console stays out of the program's log (it may echo
    // what it was given); only its "log" messages are written.
    Q_UNUSED(message);
    Q_UNUSED(line);
}
