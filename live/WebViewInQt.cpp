/*
 * Shows a web page and injects a script that gives it an object for sending messages and asking
 * for a token. The script is rebuilt ahead of a navigation, with or without the token depending on
 * the target's origin, and runs when the new document is created. Page and C++ talk through a web
 * channel, on which the bridge object is registered before the view gets the channel.
 */
#include "live/WebViewInQt.h"
#include "core/IManager.h"
#include "live/CommentsPage.h"
#include "live/CustomWebView.h"
#include "live/JSBridge.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QtDebug>

namespace {

const char* const scriptName = "zv-comments-bridge";

QString channelClient()
{
    QFile file(":/qtwebchannel/qwebchannel.js");
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "COMMENTS PAGE: no web channel client script";
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace

WebViewInQt::WebViewInQt(QWidget* parent) : QWidget(parent)
{
    bridge = new JSBridge(this);
    bridge->setParent(this);
    channel = new QWebChannel(this);
    channel->registerObject("Zentrovia", bridge);
    webView = new CustomWebView(this, this);
    // This widget has not been laid out yet, so the parent's size serves as the first guess;
    // resizeEvent() later fits the view to the widget itself.
    webView->setGeometry(0, 0, parent ? parent->width() : width(), parent ? parent->height() : height());
    webView->page()->setWebChannel(channel);
    webView->commentsPage()->setBeforeNavigation([this](bool onOrigin) { prepareDocumentScript(onOrigin); });
    prepareDocumentScript(false);
}

// Left to Qt's own clean-up, the children would go in the order they were added, the bridge first.
WebViewInQt::~WebViewInQt()
{
    // The page goes before the channel and the bridge it talks to.
    delete webView;
    webView = nullptr;
}

void WebViewInQt::setAllowedOrigin(const QString& origin)
{
    webView->commentsPage()->setAllowedOrigin(origin);
}

void WebViewInQt::loadRequest(const QString& url)
{
    webView->load(QUrl(url));
}

QString WebViewInQt::getAuthToken() const
{
    return global_manager ? global_manager->getLiveToken() : QString();
}

void WebViewInQt::clearToken()
{
    // Two places hold the token: the bridge reaches the document on show, while the replaced
    // script covers the next one.
    bridge->clearToken();
    prepareDocumentScript(false);
}

QString WebViewInQt::startUpScript(const QString& token)
{
    // The token as a JSON string literal, whatever it holds.
    const QByteArray literal = QJsonDocument(QJsonArray{token}).toJson(QJsonDocument::Compact);
    // The page's address holds the token: other origins learn at most the
    // page's origin, in Referer headers, redirects and document.referrer.
    // A referrer policy set by a meta element stays when the element goes.
    const QString policy = R"JS(
;(function () {
  var meta = document.createElement("meta");
  meta.name = "referrer";
  meta.content = "strict-origin-when-cross-origin";
  var root = document.documentElement || document;
  root.appendChild(meta);
  root.removeChild(meta);
})();
)JS";
    // JSON documents hold arrays or objects, hence the one-element array: the token a"b becomes
    // ["a\"b"], and [0] takes the string out again. Only the last piece goes through arg(), so
    // percent signs in the channel client stay untouched. The channel connects asynchronously, so
    // calls made earlier wait in "pending"; null marks a token request and cannot clash with a
    // message, which is always turned into a string.
    return policy + channelClient() + QString(R"JS(
;(function () {
  if (window.Zentrovia) return;
  var token = %1[0];
  var bridge = null, pending = [];
  function deliver(item) {
    if (item === null) bridge.tokenAsked(); else bridge.sendJSONMessage(item);
  }
  function queue(item) { if (bridge) deliver(item); else pending.push(item); }
  var api = Object.freeze({
    sendJSONMessage_: function (text) { queue(String(text)); },
    getAuthToken: function () { queue(null); return token; }
  });
  Object.defineProperty(window, "Zentrovia", { value: api, writable: false, configurable: false });
  if (typeof qt === "undefined" || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.Zentrovia;
    bridge.tokenCleared.connect(function () { token = ""; });
    pending.forEach(deliver);
    pending = [];
  });
})();
)JS").arg(QString::fromUtf8(literal));
}

void WebViewInQt::prepareDocumentScript(bool withToken)
{
    QWebEngineScriptCollection& scripts = webView->page()->scripts();
    // Without this removal the collection would keep the earlier script, and with it possibly a
    // token, beside the new one.
    for (const QWebEngineScript& old : scripts.findScripts(scriptName))
        scripts.remove(old);
    QWebEngineScript script;
    script.setName(scriptName);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The page's own code can see the object only in the main world; sub-frames are left out so
    // that embedded documents do not receive the token.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(startUpScript(withToken ? getAuthToken() : QString()));
    scripts.insert(script);
}

void WebViewInQt::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    webView->setGeometry(rect());
}
