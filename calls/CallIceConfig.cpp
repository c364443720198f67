#include "calls/CallIceConfig.h"
#include "core/SettingsManager.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace zvrtc {

namespace {

// host[:port] with a plain host name, an IPv4 address or a bracketed IPv6
// address; nothing that could carry a path, a query or blanks.
bool splitHostPort(const QString& text, int defaultPort, QString* host, int* port)
{
    static const QRegularExpression re(
        QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    int p = defaultPort;
    if (!m.captured(2).isEmpty()) {
        p = m.captured(2).toInt();
        if (p < 1 || p > 65535)
            return false;
    }
    *host = m.captured(1);
    *port = p;
    return true;
}

// "scheme:rest" or "scheme://rest"; the rest without the scheme.
bool takeScheme(const QString& uri, const QString& scheme, QString* rest)
{
    if (!uri.startsWith(scheme + ':', Qt::CaseInsensitive))
        return false;
    QString r = uri.mid(scheme.size() + 1);
    if (r.startsWith(QLatin1String("//")))
        r = r.mid(2);
    *rest = r;
    return true;
}

}

QStringList CallIceConfig::defaultServers()
{
    return {QStringLiteral("stun:stun.services.mozilla.com"), QStringLiteral("stun:stun.l.google.com:19302")};
}

QString CallIceConfig::loggable(const QString& uri)
{
    const int at = uri.lastIndexOf('@');
    if (at < 0)
        return uri;
    const int colon = uri.indexOf(':');
    return uri.left(colon + 1) + QStringLiteral("...") + uri.mid(at);
}

CallIceConfig CallIceConfig::fromSettings()
{
    SettingsManager settings(QStringLiteral("Calls"));
    const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QVariant servers = settings.getValue(QStringLiteral("IceServers"));
    const QStringList serverList = servers.isValid()
                                       ? servers.toStringList().join(' ').split(separators, Qt::SkipEmptyParts)
                                       : defaultServers();
    const QStringList locals = settings.getValue(QStringLiteral("IceLocalAddresses"))
                                   .toStringList()
                                   .join(' ')
                                   .split(separators, Qt::SkipEmptyParts);
    const QVariant tcp = settings.getValue(QStringLiteral("IceTcp"));
    return parse(serverList, locals, tcp.isValid() ? tcp.toBool() : true);
}

CallIceConfig CallIceConfig::parse(const QStringList& servers, const QStringList& localAddresses, bool iceTcp)
{
    CallIceConfig c;
    c.iceTcp = iceTcp;
    for (const QString& raw : servers) {
        const QString uri = raw.trimmed();
        QString rest, host;
        int port = 0;
        if (takeScheme(uri, QStringLiteral("stun"), &rest)) {
            if (!splitHostPort(rest, 3478, &host, &port)) {
                c.skipped << loggable(uri) + QStringLiteral(" (not a STUN address)");
            } else if (!c.stunServer.isEmpty()) {
                c.skipped << loggable(uri) + QStringLiteral(" (one STUN server is used)");
            } else {
                c.stunServer = QStringLiteral("stun://%1:%2").arg(host).arg(port);
            }
            continue;
        }
        const bool secure = takeScheme(uri, QStringLiteral("turns"), &rest);
        if (secure || takeScheme(uri, QStringLiteral("turn"), &rest)) {
            const int at = rest.lastIndexOf('@');
            const QString credentials = at > 0 ? rest.left(at) : QString();
            const int colon = credentials.indexOf(':');
            if (at <= 0 || colon <= 0 || colon == credentials.size() - 1
                || !splitHostPort(rest.mid(at + 1), secure ? 5349 : 3478, &host, &port)) {
                c.skipped << loggable(uri) + QStringLiteral(" (needs user:password@host[:port])");
                continue;
            }
            c.turnServers << QStringLiteral("%1://%2@%3:%4")
                                 .arg(secure ? QStringLiteral("turns") : QStringLiteral("turn"), credentials, host)
                                 .arg(port);
            continue;
        }
        c.skipped << loggable(uri) + QStringLiteral(" (not a stun: or turn: address)");
    }
    for (const QString& a : localAddresses) {
        QHostAddress address;
        if (address.setAddress(a.trimmed()))
            c.localAddresses << address.toString();
        else
            c.skipped << a + QStringLiteral(" (not an address)");
    }
    return c;
}

}
