#pragma once
#include "tests/support/FixtureProcess.h"

#include <QString>
#include <QTemporaryDir>

// A private session bus with gnome-keyring's secret service on it, unlocked,
// its keyrings in a temporary folder. Start it before anything in the
// process touches the session bus: it points DBUS_SESSION_BUS_ADDRESS at
// its own bus (and puts the old value back when it goes).
class TestSecretService
{
public:
    TestSecretService();
    ~TestSecretService();
    // False with the reason in error() when dbus-daemon or gnome-keyring
    // is missing or does not come up. Without `withKeyring`, only the bus.
    bool start(bool withKeyring = true);
    QString error() const { return why; }

private:
    // A short path without blanks: it goes into a D-Bus address.
    QTemporaryDir dir{"/tmp/zv-secrets-XXXXXX"};
    FixtureProcess bus;
    QByteArray previousAddress;
    bool hadAddress = false;
    QString why;
};
