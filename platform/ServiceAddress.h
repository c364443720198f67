#pragma once
#include <QString>
#include <QUrl>

// Which addresses the program will talk to for its web services: the
// encrypted scheme, or the plain one only to this machine (local stand-ins).
class ServiceAddress
{
public:
    // "localhost" or a loopback IP address.
    static bool isLoopbackHost(const QString& host);
    // https with a host, or plain http to a loopback host. No query, fragment
    // or user info.
    static bool isUsableRoot(const QUrl& root);
};
