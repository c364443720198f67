#pragma once
#include <QString>
#include <QWebEnginePage>
#include <functional>

// The comments page's web page: only documents of one origin (and the empty
// page) load in the main frame; every other navigation, and every request
// for a new window, opens nothing.
class CommentsPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit CommentsPage(QObject* parent = nullptr);

    void setAllowedOrigin(const QString& origin) { allowed = origin; }
    QString allowedOrigin() const { return allowed; }
    bool isAllowed(const QUrl& url) const;

    // Called before an accepted main-frame navigation, so that the start-up
    // script of the coming document can be made ready; true when the
    // address is on the allowed origin (not the empty page).
    void setBeforeNavigation(std::function<void(bool onOrigin)> f) { beforeNavigation = std::move(f); }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    QString allowed;
    std::function<void(bool)> beforeNavigation;
};
