/*
 * Runs a browser under setsid with a throwaway profile and collects its output. start() builds
 * both objects, readyRead appends to the log while the event loop runs, and stop() ends the
 * process group, reads what is left and drops process and profile. The log outlives them, so
 * output() still answers after stop().
 */
#include "tests/support/ChromiumGuest.h"

#include <QDir>
#include <QStandardPaths>
#include <csignal>
#include <sys/types.h>

ChromiumGuest::ChromiumGuest() = default;

ChromiumGuest::~ChromiumGuest()
{
    stop();
}

QString ChromiumGuest::browser()
{
    // The first name found wins, so a Chromium is preferred to Chrome.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

bool ChromiumGuest::start(const QString& url, QString* why)
{
    const QString exe = browser();
    if (exe.isEmpty()) {
        *why = QStringLiteral("no chromium on PATH");
        return false;
    }
    profile.reset(new QTemporaryDir(QDir::tempPath() + "/zv-chromium-XXXXXX"));
    process.reset(new QProcess);
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process.get(), &QProcess::readyRead, [this] { log += process->readAll(); });
    const QStringList args = {
        exe,
        QStringLiteral("--headless"),
        QStringLiteral("--no-sandbox"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-quic"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-dev-shm-usage"),
        QStringLiteral("--user-data-dir=") + profile->path(),
        QStringLiteral("--use-fake-device-for-media-stream"),
        QStringLiteral("--use-fake-ui-for-media-stream"),
        QStringLiteral("--autoplay-policy=no-user-gesture-required"),
        // ICE on 127.0.0.1 inside the test's network namespace, with the
        // addresses themselves in the candidates.
        QStringLiteral("--allow-loopback-in-peer-connection"),
        QStringLiteral("--disable-features=WebRtcHideLocalIpsWithMdns"),
        QStringLiteral("--enable-logging=stderr"),
        QStringLiteral("--v=0"),
        QStringLiteral("--allow-file-access-from-files"),
        url,
    };
    // setsid: a process group of its own, so stop() reaches every process
    // the browser starts and only those.
    process->start(QStringLiteral("setsid"), args);
    // Covers the start of setsid only; a browser that fails afterwards shows in running() and
    // output().
    if (!process->waitForStarted(10000)) {
        *why = QStringLiteral("chromium does not start: ") + process->errorString();
        return false;
    }
    return true;
}

bool ChromiumGuest::running() const
{
    return process && process->state() != QProcess::NotRunning;
}

void ChromiumGuest::stop()
{
    if (!process)
        return;
    // Read while the process still runs, since QProcess gives 0 afterwards. setsid makes this pid
    // the group's id, so the negated pid signals the whole group.
    const qint64 pid = process->processId();
    if (process->state() != QProcess::NotRunning && pid > 0) {
        ::kill(-pid_t(pid), SIGTERM);
        // Five seconds to close down in order, then SIGKILL.
        if (!process->waitForFinished(5000)) {
            ::kill(-pid_t(pid), SIGKILL);
            process->waitForFinished(5000);
        }
    }
    // Has to come before the reset, which discards unread output.
    log += process->readAll();
    // The process goes first: the profile's destructor deletes the directory the browser was
    // using.
    process.reset();
    profile.reset();
}

QByteArray ChromiumGuest::output() const
{
    return log;
}
