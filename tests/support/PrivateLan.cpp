/*
 * Runs the test program again under unshare and builds a small network there with the ip tool. The
 * outer run calls runSelf(), which marks the child through an environment variable that inside()
 * reads. The child calls setUp() and then, if needed, otherAddress(); both keep their results in
 * statics without a lock, so they belong on one thread.
 */
#include "tests/support/PrivateLan.h"

#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>

namespace {
const char* kInsideVariable = "ZV_PRIVATE_LAN";

bool ip(const QStringList& args, QString* why)
{
    QProcess p;
    p.start("ip", args);
    // waitForFinished() is also false when ip could not be started.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = "ip " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError()).trimmed() +
               p.errorString();
        return false;
    }
    return true;
}
}

namespace PrivateLan {

QString address()
{
    return QStringLiteral("10.77.0.1");
}

bool inside()
{
    return qEnvironmentVariable(kInsideVariable) == "1";
}

int runSelf(const QString& gtestFilter, QByteArray* output, QString* why)
{
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty() || QStandardPaths::findExecutable("ip").isEmpty()) {
        *why = "unshare or ip is not installed";
        return -1;
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kInsideVariable, "1");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Being mapped to root in the new user namespace is what lets ip create links there.
    p.start(unshare, {"--user", "--map-root-user", "--net", QCoreApplication::applicationFilePath(),
                      "--gtest_filter=" + gtestFilter});
    if (!p.waitForStarted(10000)) {
        *why = "unshare does not start: " + p.errorString();
        return -1;
    }
    // Within the test's own time limit, however slow the build.
    p.waitForFinished(std::min(TestEnv::scaledMs(480000), 540000));
    *output = p.readAll();
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        *why = "the run in the private network did not end";
        return 124;
    }
    // unshare exits with 1 when it fails, just as gtest does for failed tests, so its message
    // prefix tells the two apart.
    if (output->startsWith("unshare:")) {
        *why = QString::fromLocal8Bit(output->trimmed());
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128;
}

bool setUp(QString* why)
{
    // A failure is kept as well: a second try would trip over the link that the first may have
    // left.
    static int state = 0; // 0 not yet, 1 up, 2 failed
    static QString failure;
    if (state == 0) {
        const bool up = ip({"link", "set", "lo", "up"}, &failure) &&
                        ip({"link", "add", "zv-host", "type", "veth", "peer", "name", "zv-phone"}, &failure) &&
                        ip({"addr", "add", address() + "/24", "dev", "zv-host"}, &failure) &&
                        ip({"link", "set", "zv-host", "up"}, &failure) &&
                        ip({"link", "set", "zv-phone", "up"}, &failure);
        state = up ? 1 : 2;
    }
    if (state == 2)
        *why = failure;
    return state == 1;
}

QString otherAddress(int n, QString* why)
{
    static QSet<int> added;
    // 1 is address() itself; 0 and 255 are the network and broadcast addresses of the /24.
    if (n < 2 || n > 254 || !inside()) {
        *why = "no such address here";
        return QString();
    }
    const QString a = QString("10.77.0.%1").arg(n);
    // Adding the same address twice would make ip fail. A number that failed is not remembered, so
    // it is tried again.
    if (!added.contains(n)) {
        if (!ip({"addr", "add", a + "/24", "dev", "zv-host"}, why))
            return QString();
        added.insert(n);
    }
    return a;
}

}
