/*
 * Shows a CommentsPage, which belongs to the view as its QObject child, and opens no further
 * windows.
 */
#include "live/CustomWebView.h"
#include "live/CommentsPage.h"
#include "live/WebViewInQt.h"

CustomWebView::CustomWebView(WebViewInQt* container, QWidget* parent)
    : QWebEngineView(parent), container(container), pageObject(new CommentsPage(this))
{
    setPage(pageObject);
}

QWebEngineView* CustomWebView::createWindow(QWebEnginePage::WebWindowType)
{
    return nullptr;
}
