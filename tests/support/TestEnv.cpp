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

}
