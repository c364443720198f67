/*
 * Forwards page messages to the WebViewInQt, drops them once that is gone, and only logs token
 * requests.
 */
#include "live/JSBridge.h"
#include "live/WebViewInQt.h"

#include <QtDebug>

JSBridge::JSBridge(WebViewInQt* container) : QObject(nullptr), container(container)
{
}

void JSBridge::sendJSONMessage(const QString& json)
{
    if (container)
        container->sendMessage(json);
}

void JSBridge::tokenAsked()
{
    qDebug() << "getAuthToken";
}
