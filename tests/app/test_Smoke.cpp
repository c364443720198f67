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

QString run(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The id and absolute geometry of the window titled `title` that belongs to
// process `pid` (other tests open windows of the same title on this display),
// or an empty id.
QString findWindow(const QString& title, qint64 pid, QRect* geometry)
{
    const QString tree = run("xwininfo", {"-root", "-tree"});
    const QRegularExpression line("(0x[0-9a-f]+) \"" + QRegularExpression::escape(title) + "\":");
    for (auto it = line.globalMatch(tree); it.hasNext();) {
        const QString id = it.next().captured(1);
        const QString owner = run("xprop", {"-id", id, "_NET_WM_PID"});
        if (!owner.contains(QString(" = %1").arg(pid)))
            continue;
        const QString info = run("xwininfo", {"-id", id});
        auto number = [&](const char* label) {
            const QRegularExpressionMatch m = QRegularExpression(QString(label) + ":\\s+(-?\\d+)").match(info);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        *geometry = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                          number("Height"));
        return id;
    }
    return QString();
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
        window = findWindow(name, zv.processId(), &geometry);
        return !window.isEmpty() && geometry.width() > 0;
    }, 60000);
    ASSERT_TRUE(shown && !window.isEmpty()) << "no window named \"" << name.toStdString() << "\"; program said:\n"
                                            << zv.readAllStandardError().toStdString();
    EXPECT_EQ(geometry.size(), QSize(671, 405));

    // Wait for the engine's first mix to reach the window's repaint (slow
    // under a sanitizer on a loaded machine), then keep a picture of it.
    QString early;
    EventWait::spinUntil([&] {
        early += QString::fromLocal8Bit(zv.readAllStandardError());
        return zv.state() != QProcess::Running || early.contains("create GL FilterDrawSimple");
    }, 60000);
    EventWait::spin(500);
    const QString logs = QCoreApplication::applicationDirPath() + "/../Testing/Temporary";
    QDir().mkpath(logs);
    const QString shot = logs + "/smoke-main-window.png";
    QFile::remove(shot);
    QProcess grab;
    bool idOk = false;
    const uint id = window.toUInt(&idOk, 16);
    ASSERT_TRUE(idOk) << window.toStdString();
    grab.start("ffmpeg", QStringList{"-loglevel", "error", "-y", "-f", "x11grab", "-window_id", QString::number(id),
                                     "-i", qEnvironmentVariable("DISPLAY"), "-frames:v", "1", shot});
    ASSERT_TRUE(grab.waitForFinished(30000));
    EXPECT_EQ(grab.exitCode(), 0) << grab.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(shot));
    std::cout << "screenshot: " << QDir::cleanPath(shot).toStdString() << std::endl;

    ::kill(pid_t(zv.processId()), SIGTERM);
    ASSERT_TRUE(zv.waitForFinished(60000)) << "the program did not end after SIGTERM";
    const QString err = early + QString::fromLocal8Bit(zv.readAllStandardError());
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
