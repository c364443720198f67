/*
 * Exports this object's slots on the session bus and tracks inhibitions: a cookie stays in the
 * list from Inhibit until UnInhibit names it.
 */
#include "tests/support/TestScreenSaver.h"

#include <QDBusConnection>

namespace {
const char* kService = "org.freedesktop.ScreenSaver";
const char* kPath = "/org/freedesktop/ScreenSaver";
}

TestScreenSaver::TestScreenSaver() = default;

TestScreenSaver::~TestScreenSaver()
{
    // Nothing to take back unless both the name and the object were registered.
    if (!registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(kPath);
    bus.unregisterService(kService);
}

bool TestScreenSaver::registerOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    registered = bus.isConnected() && bus.registerService(kService) &&
                 bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
    return registered;
}

uint TestScreenSaver::Inhibit(const QString&, const QString& why)
{
    ++inhibitCalls;
    reason = why;
    cookies.append(nextCookie);
    return nextCookie++;
}

void TestScreenSaver::UnInhibit(uint cookie)
{
    ++uninhibitCalls;
    // An unknown or already released cookie changes nothing here, though the call above is still
    // counted.
    cookies.removeAll(cookie);
}
