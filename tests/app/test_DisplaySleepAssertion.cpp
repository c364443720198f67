// The display-sleep assertion against a stand-in screen saver on a private
// session bus: held once however often it is asked for, released once.
#include "platform/DisplaySleepAssertion.h"
#include "tests/support/TestSecretService.h"

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Lives on a thread of its own: the assertion's calls block the test's thread.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList takeCalls()
    {
        QMutexLocker l(&lock);
        QStringList c = calls;
        calls.clear();
        return c;
    }
    void setRefuse(bool r)
    {
        QMutexLocker l(&lock);
        refuse = r;
    }
public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        QMutexLocker l(&lock);
        calls << "Inhibit " + application + " " + reason;
        return refuse ? 0 : ++next;
    }
    void UnInhibit(uint cookie)
    {
        QMutexLocker l(&lock);
        calls << QString("UnInhibit %1").arg(cookie);
    }

private:
    QMutex lock;
    QStringList calls;
    bool refuse = false;
    uint next = 40;
};

}

TEST(DisplaySleepAssertion, WithAScreenSaverOnTheBus)
{
    TestSecretService bus;
    if (!bus.start(false))
        GTEST_SKIP() << bus.error().toStdString();
    QDBusConnection session = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "zv-screensaver");
    ASSERT_TRUE(session.isConnected());
    FakeScreenSaver saver;
    QThread thread;
    saver.moveToThread(&thread);
    thread.start();
    // Off the bus and its thread stopped before the object goes, however the test ends.
    struct Cleanup
    {
        QDBusConnection& bus;
        QThread& t;
        ~Cleanup()
        {
            bus.unregisterObject("/org/freedesktop/ScreenSaver");
            bus.unregisterService("org.freedesktop.ScreenSaver");
            t.quit();
            t.wait();
            QDBusConnection::disconnectFromBus("zv-screensaver");
        }
    } cleanup{session, thread};
    ASSERT_TRUE(session.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(session.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));

    {
        DisplaySleepAssertion live("Zentrovia Live streaming");
        EXPECT_TRUE(live.hold());
        EXPECT_TRUE(live.hold());
        EXPECT_TRUE(live.release());
        EXPECT_FALSE(live.release());
        // Held again, then freed with the object.
        EXPECT_TRUE(live.hold());
    }
    EXPECT_EQ(saver.takeCalls(), QStringList({"Inhibit Zentrovia Zentrovia Live streaming", "UnInhibit 41",
                                        "Inhibit Zentrovia Zentrovia Live streaming", "UnInhibit 42"}));

    saver.setRefuse(true);
    DisplaySleepAssertion refused("Zentrovia Recording");
    EXPECT_FALSE(refused.hold());
    EXPECT_FALSE(refused.release());
    EXPECT_EQ(saver.takeCalls().size(), 1);
}

// Runs after the private bus is gone: the process's session bus is closed.
TEST(DisplaySleepAssertion, WithoutASessionBusNothingIsHeld)
{
    DisplaySleepAssertion none("Zentrovia Recording");
    EXPECT_FALSE(none.hold());
    EXPECT_FALSE(none.isHeld());
    EXPECT_FALSE(none.release());
}

#include "test_DisplaySleepAssertion.moc"
