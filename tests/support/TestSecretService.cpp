/*
 * Runs a dbus-daemon as a child process on a socket in the temporary folder, then points this
 * process's environment at it and, if asked, unlocks a keyring there. The constructor saves the
 * old bus address and the destructor restores it after killing the daemon.
 */
#include "tests/support/TestSecretService.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

TestSecretService::TestSecretService()
{
    // Kept apart from the value, because qgetenv gives an empty array for an unset variable too;
    // the destructor needs to know whether to set or unset.
    hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
}

TestSecretService::~TestSecretService()
{
    if (bus.state() != QProcess::NotRunning) {
        bus.kill();
        bus.waitForFinished(5000);
    }
    if (hadAddress)
        qputenv("DBUS_SESSION_BUS_ADDRESS", previousAddress);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool TestSecretService::start(bool withKeyring)
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty() ||
        (withKeyring && QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())) {
        why = "dbus-daemon or gnome-keyring-daemon is not installed";
        return false;
    }
    const QString socket = dir.path() + "/bus";
    const QString address = "unix:path=" + socket;
    bus.setProgram("dbus-daemon");
    // With --nofork the daemon stays the very process that `bus` started, so the destructor's kill
    // reaches it.
    bus.setArguments({"--session", "--nofork", "--address=" + address});
    bus.start();
    if (!bus.waitForStarted(5000)) {
        why = "dbus-daemon does not start: " + bus.errorString();
        return false;
    }
    // A started process is not yet listening: poll for its socket, at most 100 times 50 ms, so
    // about 5 s.
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
        QThread::msleep(50);
    if (!QFile::exists(socket)) {
        why = "dbus-daemon made no socket";
        return false;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    if (!withKeyring)
        return true;

    // The keyrings live in the private folder; --unlock with a password on
    // stdin makes the default collection without asking anyone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    env.insert("XDG_DATA_HOME", dir.path() + "/data");
    env.insert("XDG_RUNTIME_DIR", dir.path());
    QDir().mkpath(dir.path() + "/data/keyrings");
    QProcess keyring;
    keyring.setProcessEnvironment(env);
    keyring.start("gnome-keyring-daemon", {"--daemonize", "--unlock", "--components=secrets"});
    keyring.write("test");
    // End of input tells the keyring daemon that the password is complete.
    keyring.closeWriteChannel();
    // With --daemonize the started process exits once the daemon runs in the background, so this
    // waits for the launch only.
    if (!keyring.waitForFinished(10000) || keyring.exitCode() != 0) {
        why = "gnome-keyring-daemon does not start: " + QString::fromLocal8Bit(keyring.readAllStandardError());
        return false;
    }
    return true;
}
