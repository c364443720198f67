/*
 * Builds the addresses a browser opens for the streaming modes from the operator's settings.
 * Nothing is kept between calls: each getter makes a new SettingsManager and reads its value
 * again. pageAddress asks isConfigured first, so it never builds an address from unset settings,
 * and origins puts the pages through the same originOf check.
 */
#include "live/ServicePages.h"
#include "core/SettingsManager.h"
#include "live/LiveStreamWSServer.h"

#include <QUrl>
#include <QUrlQuery>

namespace {
QString setting(const char* key)
{
    return SettingsManager("ServicePages").getStringValue(key).trimmed();
}
}

QString ServicePages::rtmpServerPage()
{
    return setting("RTMPServerPage");
}

QString ServicePages::facebookAppId()
{
    return setting("FacebookAppId");
}

QString ServicePages::facebookControlPage()
{
    return setting("FacebookControlPage");
}

bool ServicePages::isConfigured(int mode)
{
    switch (mode) {
    case RTMPServer:
        // An address that originOf finds no origin in counts as unset, even when the setting holds
        // some text.
        return !LiveStreamWSServer::originOf(rtmpServerPage()).isEmpty();
    case Facebook:
        return !facebookAppId().isEmpty() && !LiveStreamWSServer::originOf(facebookControlPage()).isEmpty();
    case Direct:
        return true;
    default:
        return false;
    }
}

QString ServicePages::pageAddress(int mode, int port, const QString& bundleVersion, bool square)
{
    if (!isConfigured(mode))
        return QString();
    if (mode == RTMPServer) {
        QUrl url(rtmpServerPage());
        // Starting from the page's own query keeps parameters the operator put in the address; the
        // two below are added after them.
        QUrlQuery query(url);
        query.addQueryItem("local_port", QString::number(port));
        query.addQueryItem("bnv", bundleVersion);
        url.setQuery(query);
        return url.toString(QUrl::FullyEncoded);
    }
    if (mode == Facebook) {
        QUrl url("https://www.facebook.com/dialog/oauth");
        QUrlQuery query;
        query.addQueryItem("client_id", facebookAppId());
        query.addQueryItem("display", "popup");
        query.addQueryItem("response_type", "token");
        query.addQueryItem("scope", "publish_video publish_actions pages_show_list publish_pages "
                                    "publish_to_groups user_managed_groups");
        query.addQueryItem("redirect_uri", facebookControlPage());
        // Port 8080, bundle "1.2" and a square picture give "8080*1.2*1".
        query.addQueryItem("state", QString("%1*%2*%3").arg(port).arg(bundleVersion).arg(square ? "1" : "0"));
        url.setQuery(query);
        return url.toString(QUrl::FullyEncoded);
    }
    // Direct ends here: it counts as configured but has no page.
    return QString();
}

QStringList ServicePages::origins()
{
    QStringList list;
    for (const QString& page : {rtmpServerPage(), facebookControlPage()}) {
        const QString origin = LiveStreamWSServer::originOf(page);
        if (!origin.isEmpty() && !list.contains(origin))
            list.append(origin);
    }
    return list;
}
