// The real program under the test X server and sound server: it opens its
// main window, runs the engine, and a SIGTERM ends it cleanly. A screenshot
// of the window is saved with the test logs. Without a display it says so in
// one line.
#include "platform/BundleValues.h"
#include "tests/support/EventWait.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <iostream>
#include <signal.h>

namespace {
QString program()
{
    return QCoreApplication::applicationDirPath() + "/" + ZV_BUNDLE_EXECUTABLE;
}

// The main window's id and absolute geometry from xwininfo, or empty.
QString findWindow(const QString& title, QRect* geometry)
{
    QProcess x;
    x.start("xwininfo", {"-name", title});
    if (!x.waitForFinished(10000) || x.exitCode() != 0)
        return QString();
    const QString out = QString::fromLocal8Bit(x.readAllStandardOutput());
    auto number = [&](const char* label) {
        const QRegularExpressionMatch m = QRegularExpression(QString(label) + ":\\s+(-?\\d+)").match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const QRegularExpressionMatch id = QRegularExpression("Window id: (0x[0-9a-f]+)").match(out);
    *geometry = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                      number("Height"));
    return id.hasMatch() ? id.captured(1) : QString();
}
}

TEST(Smoke, TheProgramOpensItsMainWindowAndQuitsCleanlyOnSigterm)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display (DISPLAY unset): scripts/test.sh starts Xvfb";
    QProcess zv;
    zv.setProgram(program());
    zv.start();
    ASSERT_TRUE(zv.waitForStarted(10000)) << zv.errorString().toStdString();

    QRect geometry;
    QString window;
    // The title is "<executable> <version>"; wait for the window by its name.
    const QString name = QString(ZV_BUNDLE_EXECUTABLE) + " " + ZV_BUNDLE_SHORT_VERSION;
    const bool shown = EventWait::spinUntil([&] {
        if (zv.state() != QProcess::Running)
            return true;
        window = findWindow(name, &geometry);
        return !window.isEmpty() && geometry.width() > 0;
    }, 60000);
    ASSERT_TRUE(shown && !window.isEmpty()) << "no window named \"" << name.toStdString() << "\"; program said:\n"
                                            << zv.readAllStandardError().toStdString();
    EXPECT_EQ(geometry.size(), QSize(671, 405));

    // Let a few frames through, then keep a picture of the window.
    EventWait::spin(1500);
    const QString logs = QCoreApplication::applicationDirPath() + "/../Testing/Temporary";
    QDir().mkpath(logs);
    const QString shot = logs + "/smoke-main-window.png";
    QFile::remove(shot);
    QProcess grab;
    grab.start("ffmpeg", QStringList{"-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                          QString("%1x%2").arg(geometry.width()).arg(geometry.height()), "-i",
                          QString("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(geometry.x()).arg(geometry.y()),
                          "-frames:v", "1", shot});
    ASSERT_TRUE(grab.waitForFinished(30000));
    EXPECT_EQ(grab.exitCode(), 0) << grab.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(shot));
    std::cout << "screenshot: " << QDir::cleanPath(shot).toStdString() << std::endl;

    ::kill(pid_t(zv.processId()), SIGTERM);
    ASSERT_TRUE(zv.waitForFinished(60000)) << "the program did not end after SIGTERM";
    const QString err = QString::fromLocal8Bit(zv.readAllStandardError());
    EXPECT_EQ(zv.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(zv.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("QUIT ON SIGNAL"));
    EXPECT_TRUE(err.contains("MANAGER STOP")) << "the engine was not stopped";
    // The engine's frames reached the window's repaint step.
    EXPECT_TRUE(err.contains("create GL FilterDrawSimple")) << err.toStdString();
    // Attributes Qt reads when the application object is made came in time.
    EXPECT_FALSE(err.contains("must be set before")) << err.toStdString();
}

TEST(Smoke, WithoutADisplayTheProgramSaysSoInOneLine)
{
    QProcess zv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    zv.setProcessEnvironment(env);
    zv.start(program(), QStringList());
    ASSERT_TRUE(zv.waitForFinished(30000));
    EXPECT_EQ(zv.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(zv.readAllStandardError()).trimmed();
    EXPECT_EQ(err.count('\n'), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("DISPLAY")) << err.toStdString();
}
