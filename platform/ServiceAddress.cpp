/*
 * Decides whether a URL may be the root of a service: https to any host, plain http only to this
 * machine.
 */
#include "platform/ServiceAddress.h"

#include <QHostAddress>

bool ServiceAddress::isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool ServiceAddress::isUsableRoot(const QUrl& root)
{
    if (!root.isValid() || root.host().isEmpty() || root.hasQuery() || root.hasFragment()
        || !root.userInfo().isEmpty())
        return false;
    if (root.scheme() == "https")
        return true;
    return root.scheme() == "http" && isLoopbackHost(root.host());
}
