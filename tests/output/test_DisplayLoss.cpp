// The X server going away while the engine composes and records: the
// program ends without a crash and the movie keeps what was recorded.
#include "app/EngineSetup.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "tests/support/FFprobe.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// An X server of the test's own, on the first free display from 150 up.
class PrivateXServer
{
public:
    bool start()
    {
        for (int d = 150; d < 250; ++d) {
            if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(d)) || QFile::exists(QString("/tmp/.X%1-lock").arg(d)))
                continue;
            process.start("Xvfb", {QString(":%1").arg(d), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
            if (!process.waitForStarted(5000))
                return false;
            for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
                if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(d))) {
                    display = QString(":%1").arg(d);
                    return true;
                }
                QThread::msleep(50);
            }
            process.kill();
            process.waitForFinished(2000);
        }
        return false;
    }
    void kill()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    ~PrivateXServer() { kill(); }
    QString display;

private:
    QProcess process;
};

} // namespace

// Run as a child by the test below, on the private X server: composes and
// records with the real engine until the display goes.
TEST(DisplayLossChild, DISABLED_RecordsUntilTheDisplayGoes)
{
    const QString path = qEnvironmentVariable("ZV_DISPLAY_LOSS_FILE");
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
    installEngineParts();
    auto* m = new Manager();
    global_manager = m;
    m->start(1920, 1080);
    m->getMainScene()->setBackground(QString()); // the built-in picture, as at the window's first showing
    m->startRec(QUrl::fromLocalFile(path).toString(), 1920, 1080, 2000, 128);
    ASSERT_TRUE(m->isRecording());
    m->setCommonOpenGLContext(QOpenGLContext::globalShareContext());
    QTimer said;
    QObject::connect(&said, &QTimer::timeout, [m] {
        // With the pictures encoded so far: a slow build composes fewer.
        printf("COMPOSING %llu\n", static_cast<unsigned long long>(m->engineFigures().recording.encoded));
        fflush(stdout);
    });
    said.start(500);
    // Runs until the display connection breaks; the program must then end
    // by itself, with the movie finished.
    QCoreApplication::exec();
    printf("EVENT LOOP ENDED\n");
}

TEST(DisplayLoss, TheProgramEndsWithoutACrashAndTheMovieKeepsWhatWasRecorded)
{
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "cannot start a private Xvfb";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("lost.mov");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display);
    env.insert("ZV_DISPLAY_LOSS_FILE", path);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=DisplayLossChild.DISABLED_RecordsUntilTheDisplayGoes",
                 "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForStarted(10000));

    // About three seconds of programme (75 pictures encoded, and at least
    // that long), then the display goes.
    QByteArray out;
    QElapsedTimer t;
    t.start();
    const auto encoded = [&out] {
        const int at = out.lastIndexOf("COMPOSING ");
        return at < 0 ? 0 : out.mid(at + 10, out.indexOf('\n', at) - at - 10).toInt();
    };
    while ((out.count("COMPOSING") < 6 || encoded() < 75) && t.elapsed() < TestEnv::scaledMs(60000)
           && child.state() == QProcess::Running) {
        child.waitForReadyRead(500);
        out += child.readAll();
    }
    ASSERT_GE(out.count("COMPOSING"), 6) << out.toStdString();
    ASSERT_GE(encoded(), 75) << out.right(4000).toStdString();
    x.kill();

    const bool ended = child.waitForFinished(60000);
    out += child.readAll();
    ASSERT_TRUE(ended) << "still running after the display went\n" << out.right(4000).toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.right(4000).toStdString();
    EXPECT_EQ(child.exitCode(), 1);

    QString error;
    const QJsonObject probe = FFprobe::probeFile(path, {}, &error);
    ASSERT_FALSE(probe.isEmpty()) << error.toStdString() << "\n" << out.right(4000).toStdString();
    const QJsonObject video = FFprobe::stream(probe, "video");
    EXPECT_EQ(video.value("width").toInt(), 1920);
    EXPECT_GE(probe.value("format").toObject().value("duration").toString().toDouble(), 2.0);
}
