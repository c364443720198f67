/*
 * Asks the desktop's screen saver service over the session bus to keep the display awake, and
 * withdraws the request on release() or destruction. The cookie from Inhibit is both the state and
 * the key: nonzero means held, and UnInhibit needs that same number.
 */
#include "platform/DisplaySleepAssertion.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDebug>

namespace {
const char* kService = "org.freedesktop.ScreenSaver";
const char* kPath = "/org/freedesktop/ScreenSaver";
// The bus answers at once or not at all; a stuck one must not hold the GUI.
const int kTimeoutMs = 2000;
}

DisplaySleepAssertion::DisplaySleepAssertion(QString n) : name(std::move(n)) {}

DisplaySleepAssertion::~DisplaySleepAssertion()
{
    release();
}

bool DisplaySleepAssertion::hold()
{
    // A second hold() keeps the first cookie, so one release() is enough.
    if (cookie != 0)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qDebug() << "NO SESSION BUS: display sleep not prevented for" << name;
        return false;
    }
    QDBusInterface screenSaver(kService, kPath, kService, bus);
    screenSaver.setTimeout(kTimeoutMs);
    const QDBusReply<quint32> reply = screenSaver.call("Inhibit", QString("Zentrovia"), name);
    // A cookie of 0 counts as refused, because 0 stands for "not held" here.
    if (!reply.isValid() || reply.value() == 0) {
        qDebug() << "DISPLAY SLEEP NOT PREVENTED:" << reply.error().message();
        return false;
    }
    cookie = reply.value();
    return true;
}

bool DisplaySleepAssertion::release()
{
    if (cookie == 0)
        return false;
    const quint32 held = cookie;
    // Cleared before the bus is asked, so the object counts as not held even if the call fails.
    cookie = 0;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface screenSaver(kService, kPath, kService, bus);
    screenSaver.setTimeout(kTimeoutMs);
    const QDBusMessage reply = screenSaver.call("UnInhibit", held);
    return reply.type() != QDBusMessage::ErrorMessage;
}
