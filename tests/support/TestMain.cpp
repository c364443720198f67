// Entry point of every test program: a private HOME so that the settings
// folder and "mixer.ini" never touch the real one, then a Qt application
// (GUI when an X display is there) and the GoogleTest run.
#include "tests/support/KeepLibrariesLoaded.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir home(QDir::tempPath() + "/zv-test-home-XXXXXX");
    if (!home.isValid()) {
        fprintf(stderr, "cannot make a temporary HOME\n");
        return 2;
    }
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = home.path() + "/.run";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    std::unique_ptr<QCoreApplication> app;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        app.reset(new QApplication(argc, argv));
    else
        app.reset(new QCoreApplication(argc, argv));
    QCoreApplication::setOrganizationName("Tarnelo Team");
    QCoreApplication::setApplicationName("Zentrovia for Facebook");

    const int rc = RUN_ALL_TESTS();
    app.reset();
    home.remove();
    // As the program itself does: Qt's sound layer tears its sound-server
    // connection down in a static destructor, which now and then aborts in
    // libpulse at exit. The results are written by now.
    fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // _exit skips the leak check that LeakSanitizer runs at exit; this is
    // the same check (a leak ends the program with a failure), and does
    // nothing when leak detection is off.
    __lsan_do_leak_check();
#endif
    _exit(rc);
}
