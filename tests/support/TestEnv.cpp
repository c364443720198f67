/*
 * Tells tests about their surroundings: the environment, read afresh on each call, a free loopback
 * port, and stretched time limits.
 */
#include "tests/support/TestEnv.h"

#include <QTcpServer>

namespace TestEnv {

QString home()
{
    return qEnvironmentVariable("HOME");
}

int freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

QString sourceDir()
{
    return QStringLiteral(ZV_SOURCE_DIR);
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

double timeScale()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("ZV_TEST_TIME_SCALE").toDouble(&ok);
    // Unset, unreadable or below 1 counts as 1: "0.5" gives 1.0, while "3" makes scaledMs(200)
    // 600.
    return ok && scale >= 1 ? scale : 1.0;
}

int scaledMs(int ms)
{
    return int(ms * timeScale());
}

}
