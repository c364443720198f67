#pragma once
#include <QString>
#include <QStringList>

// Where the service pages live. The addresses are settings of the group
// "ServicePages" and empty until the operator sets them:
//   "RTMPServerPage"       the generic RTMP server's page (".../direct_zv.html")
//   "FacebookAppId"        the Facebook application id
//   "FacebookControlPage"  the page the Facebook login dialog redirects to
class ServicePages
{
public:
    // Mode numbers of the service chooser.
    enum Mode { None = 0, Facebook = 1, RTMPServer = 5, Direct = 6 };

    static QString rtmpServerPage();
    static QString facebookAppId();
    static QString facebookControlPage();
    // Whether the page of `mode` can be opened with the settings as they are.
    static bool isConfigured(int mode);
    // The page address the browser opens for `mode`, given the bridge's port;
    // empty for a mode without a page or with its settings unset.
    static QString pageAddress(int mode, int port, const QString& bundleVersion, bool square);
    // The origins of the configured pages (the bridge lets only these in).
    static QStringList origins();
};
