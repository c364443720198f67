#include "platform/DisplayLossGuard.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<void (*)()> lossHandler{nullptr};
// Written once on install, read by every thread that logs: a message from
// another thread may arrive while qInstallMessageHandler returns.
std::atomic<QtMessageHandler> previousHandler{nullptr};
std::atomic<bool> ending{false};

// Both ways Qt's X11 layer reports a broken connection (the event reader and
// the Xlib I/O error handler) start with this text, right before exit(1).
bool isConnectionLoss(QtMsgType type, const QString& msg)
{
    return type == QtWarningMsg && msg.startsWith(QLatin1String("The X11 connection broke"));
}

void onMessage(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    if (QtMessageHandler previous = previousHandler.load())
        previous(type, ctx, msg);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, ctx, msg)));
    if (!isConnectionLoss(type, msg))
        return;
    if (ending.exchange(true)) {
        // Another thread is already ending the process.
        for (;;)
            pause();
    }
    if (void (*f)() = lossHandler.load())
        f();
    fflush(nullptr);
    _exit(1);
}

} // namespace

void DisplayLossGuard::install(void (*onLoss)())
{
    lossHandler = onLoss;
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(onMessage);
        return true;
    }();
    Q_UNUSED(installed);
}
