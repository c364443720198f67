#pragma once
#include <QList>
#include <QObject>
#include <QString>

// The desktop's screen-saver inhibitor ("org.freedesktop.ScreenSaver") on
// the current session bus, for tests on a private bus (TestSecretService
// with start(false)): it hands out cookies and counts what is held. Only
// one at a time.
class TestScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    TestScreenSaver();
    ~TestScreenSaver() override;
    // False when the name or the object cannot be registered.
    bool registerOnSessionBus();

    int inhibits() const { return inhibitCalls; }
    int uninhibits() const { return uninhibitCalls; }
    // Cookies handed out and not released yet.
    QList<uint> held() const { return cookies; }
    QString lastReason() const { return reason; }

public slots:
    uint Inhibit(const QString& application, const QString& why);
    void UnInhibit(uint cookie);

private:
    QList<uint> cookies;
    uint nextCookie = 100;
    int inhibitCalls = 0;
    int uninhibitCalls = 0;
    QString reason;
    bool registered = false;
};
