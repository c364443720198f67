// The application object as the process's own: the first object is the one
// clicks on the application's icon reach, an exception thrown by a handler is
// logged and swallowed, and the pointer is cleared when the object goes.
#include "app/CLApplication.h"
#include "app/MainWindow.h"
#include "app/StartUp.h"
#include "tests/app/ShellTestParts.h"
#include "tests/support/TestShellSeam.h"
#include "tests/support/KeepLibrariesLoaded.h"

#include <QDir>
#include <QMutex>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace {
// Qt calls the message handler on whichever thread logs, so logLines is written and read only
// under this lock.
QMutex logLock;
QStringList logLines;

void keepLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker l(&logLock);
    logLines << text;
}

class ThrowingObject : public QObject
{
public:
    bool event(QEvent* e) override
    {
        // Other event types go on to QObject, so the object fails for the User event alone.
        if (e->type() == QEvent::User)
            throw std::runtime_error("handler failed");
        return QObject::event(e);
    }
};

class CLApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CLApplication::myApp)
            GTEST_SKIP() << "no X display (DISPLAY unset): the application object needs one";
    }
};
}

TEST_F(CLApplicationTest, TheFirstObjectIsTheApplication)
{
    EXPECT_EQ(CLApplication::myApp, qApp);
}

TEST_F(CLApplicationTest, AThrowingHandlerIsLoggedAndTheProgramGoesOn)
{
    ThrowingObject target;
    {
        // This lock has to be released before the event is sent: the failure is logged on this
        // same thread, and keepLine would block on a mutex that is not recursive.
        QMutexLocker l(&logLock);
        logLines.clear();
    }
    QEvent direct(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &direct));
    // Also from the event loop.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    bool later = false;
    // Its firing shows that the event loop still delivers after the posted event has thrown.
    QTimer::singleShot(0, [&] { later = true; });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(later);
    QMutexLocker l(&logLock);
    // One line comes from the sent event and one from the posted event.
    EXPECT_EQ(logLines.count("outch..."), 2) << logLines.join('|').toStdString();
}

TEST_F(CLApplicationTest, AClickOnTheApplicationIconReachesTheMainWindow)
{
    TestShellSeam seam;
    StartLog log;
    MainWindow window(nullptr, recordingParts(&log, false)); // no engine needed
    window.setApp(*CLApplication::myApp);
    ASSERT_NE(window.previewWindow(), nullptr);
    EXPECT_FALSE(window.isVisible());
    CLApplication::dockClicked();
    EXPECT_TRUE(window.isVisible());
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home(QDir::tempPath() + "/zv-test-home-XXXXXX");
    if (!home.isValid())
        return 2;
    // Both variables point into the temporary directory before prepareProcess runs, which keeps
    // the operator's own settings out of the tests.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());

    qInstallMessageHandler(keepLine);
    prepareProcess();
    std::unique_ptr<CLApplication> app;
    // Without a display a Qt GUI application ends the process, so none is made and the fixture
    // skips its tests.
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        app.reset(new CLApplication(argc, argv));
        setApplicationNames();
    }
    int rc = RUN_ALL_TESTS();
    // Destroyed by hand so that the pointer can be checked afterwards. The tests are over by then,
    // so a failure is reported through the exit code.
    app.reset();
    if (CLApplication::myApp) {
        fprintf(stderr, "FAILED: the application pointer outlived its object\n");
        rc = 1;
    }
    return rc;
}
