/*
 * Turns a Unix signal into an ordinary event-loop call: the handler writes one byte into a socket
 * pair, and the notifier at the other end wakes the loop, which runs onSignal() and quits there.
 * The pair is file-wide because a signal handler gets no object pointer.
 */
#include "app/QuitOnSignal.h"

#include <QApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

static int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop does the rest.
static void onUnixSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning() << "QUIT ON SIGNAL NOT AVAILABLE";
        return;
    }
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitOnSignal::onSignal);
    // The handlers go in last, so the pair already exists when the first signal writes to it.
    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal()
{
    // The default actions come back before the pair closes, so a later signal finds no handler
    // writing to a closed descriptor.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::signal(sig, SIG_DFL);
    delete notifier;
    for (int& fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitOnSignal::onSignal()
{
    char byte;
    [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
    qDebug() << "QUIT ON SIGNAL";
    quitProgram();
}

void QuitOnSignal::quitProgram()
{
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}
