// The test fixtures never outlive what started them: nginx dies with a test
// program that is killed or crashes, and the harness script stops the X
// server, the sound server and every process the tests left, however the
// script ends.
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// True once `pid` has ended (a zombie that nobody reaps counts as ended).
bool ended(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

// Kills whatever still carries the mark of the services run `dir`.
void killMarked(const QString& dir)
{
    const QByteArray mark = "ZV_TEST_SERVICES=" + QFile::encodeName(dir) + '\0';
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile environ("/proc/" + entry + "/environ");
        if (number && environ.open(QIODevice::ReadOnly) && environ.readAll().contains(mark))
            ::kill(pid_t(pid), SIGKILL);
    }
}

bool waitEnded(qint64 pid, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!ended(pid)) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Reads the child's output until a line starting with `tag` (returns the rest
// of that line) or until it ends.
QByteArray readTagged(QProcess& child, const QByteArray& tag, QByteArray* all, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        child.waitForReadyRead(200);
        *all += child.readAllStandardOutput();
        for (const QByteArray& line : all->split('\n'))
            if (line.startsWith(tag) && all->contains(line + '\n'))
                return line.mid(tag.size()).trimmed();
        if (child.state() == QProcess::NotRunning)
            break;
    }
    return QByteArray();
}

} // namespace

// Started by NginxDiesWithTheTestProgram: holds an nginx until it is killed.
TEST(FixtureChild, DISABLED_HoldsNginx)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("ZV_FIXTURE_CHILD")) << "runs only as the child of a harness test";
    NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();
    printf("NGINX %lld\n", nginx.processId());
    fflush(stdout);
    QThread::sleep(120);
}

class NginxDiesWithTheTestProgram : public ::testing::TestWithParam<int>
{
};

TEST_P(NginxDiesWithTheTestProgram, KilledOrCrashed)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZV_FIXTURE_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=FixtureChild.DISABLED_HoldsNginx", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    const qint64 nginx = readTagged(child, "NGINX ", &out, TestEnv::scaledMs(20000)).toLongLong();
    ASSERT_GT(nginx, 0) << out.toStdString() << child.readAllStandardError().toStdString();
    EXPECT_FALSE(ended(nginx));

    ::kill(pid_t(child.processId()), GetParam());
    ASSERT_TRUE(child.waitForFinished(TestEnv::scaledMs(10000)));
    EXPECT_TRUE(waitEnded(nginx, TestEnv::scaledMs(5000))) << "nginx " << nginx << " outlived its test program";
    if (!ended(nginx))
        ::kill(pid_t(nginx), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, NginxDiesWithTheTestProgram, ::testing::Values(SIGKILL, SIGSEGV, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// How the harness script ends: on its own, through an error, or by a signal.
struct ScriptEnd
{
    const char* name;
    const char* last; // the script's last command
    int signal;       // sent once the services run (0: none)
};

class ServicesStopWithTheScript : public ::testing::TestWithParam<ScriptEnd>
{
};

TEST_P(ServicesStopWithTheScript, EveryWayOut)
{
    const ScriptEnd end = GetParam();
    // A test child that left its parent stands for whatever a dead test left
    // running; it carries the services' mark like everything the tests start.
    const QString script = QStringLiteral("set -euo pipefail\n"
                                          ". \"$ZV_ROOT/scripts/test-services.sh\"\n"
                                          "zv_start_services >/dev/null\n"
                                          "orphan=$(bash -c 'sleep 300 >/dev/null 2>&1 </dev/null & echo $!')\n"
                                          "echo \"PIDS $zv_xvfb_pid $zv_pulse_pid $orphan $zv_services_dir\"\n")
                           + end.last + "\n";
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZV_ROOT", TestEnv::sourceDir());
    bash.setProcessEnvironment(env);
    bash.start("bash", {"-c", script});
    ASSERT_TRUE(bash.waitForStarted(10000));
    QByteArray out;
    const QList<QByteArray> ids = readTagged(bash, "PIDS ", &out, TestEnv::scaledMs(30000)).split(' ');
    ASSERT_EQ(ids.size(), 4) << out.toStdString() << bash.readAllStandardError().toStdString();
    const qint64 xvfb = ids[0].toLongLong(), pulse = ids[1].toLongLong(), orphan = ids[2].toLongLong();
    const QString dir = QString::fromLocal8Bit(ids[3]);
    ASSERT_TRUE(xvfb > 0 && pulse > 0 && orphan > 0) << out.toStdString();

    if (end.signal)
        ::kill(pid_t(bash.processId()), end.signal);
    ASSERT_TRUE(bash.waitForFinished(TestEnv::scaledMs(20000)));
    EXPECT_TRUE(waitEnded(xvfb, TestEnv::scaledMs(5000))) << "the X server outlived the script";
    EXPECT_TRUE(waitEnded(pulse, TestEnv::scaledMs(5000))) << "the sound server outlived the script";
    if (end.signal == SIGKILL) {
        // Nothing runs in a killed script: only the servers, bound to its
        // life, go with it.
        killMarked(dir);
        QDir(dir).removeRecursively();
        return;
    }
    EXPECT_TRUE(waitEnded(orphan, TestEnv::scaledMs(5000))) << "a test's leftover outlived the script";
    EXPECT_FALSE(QDir(dir).exists());
    if (!ended(orphan))
        ::kill(pid_t(orphan), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Ends, ServicesStopWithTheScript,
                         ::testing::Values(ScriptEnd{"Finishes", "exit 0", 0}, ScriptEnd{"FailingCommand", "false", 0},
                                           ScriptEnd{"Terminated", "sleep 300 & wait $!", SIGTERM},
                                           ScriptEnd{"Interrupted", "sleep 300 & wait $!", SIGINT},
                                           ScriptEnd{"HungUp", "sleep 300 & wait $!", SIGHUP},
                                           ScriptEnd{"Killed", "sleep 300 & wait $!", SIGKILL}),
                         [](const ::testing::TestParamInfo<ScriptEnd>& info) { return std::string(info.param.name); });
