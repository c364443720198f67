/*
 * Writes an nginx configuration into a temporary folder, runs nginx on it as a child process and
 * finds the FLV files it records. start() settles ports, certificates, configuration, process and
 * port checks in that order, since each step uses what the former left in the members or the
 * folder. The first step that fails puts its reason into `why` and ends the start. The recording
 * methods look only at the record folder, so they still work after stop().
 */
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/EventWait.h"
#include "tests/support/FFprobe.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <signal.h>

namespace {
const char* const ModuleDir = "/usr/lib/nginx/modules";
}

NginxRtmpServer::NginxRtmpServer() : dir(QDir::tempPath() + "/zv-nginx-XXXXXX")
{
    // With ZV_KEEP_NGINX set to anything but an empty value, the folder outlives the object, with
    // its configuration, logs and recordings.
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("ZV_KEEP_NGINX"));
}

NginxRtmpServer::~NginxRtmpServer()
{
    // The body runs before the members are destroyed, so nginx is told to end before `dir` removes
    // the folder it writes to.
    stop();
}

QString NginxRtmpServer::recordDir() const
{
    return dir.path() + "/record";
}

QString NginxRtmpServer::errorLog() const
{
    QFile f(dir.path() + "/error.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

QList<QSslCertificate> NginxRtmpServer::authority() const
{
    // The certificates are made only by a start with TLS; otherwise the list is empty.
    return certificates ? certificates->authority() : QList<QSslCertificate>();
}

bool NginxRtmpServer::start(bool tls)
{
    if (!dir.isValid()) {
        why = "no temporary folder";
        return false;
    }
    QDir().mkpath(recordDir());
    // Chosen before the TLS part, because both stream servers pass their traffic on to this port.
    rtmp = TestEnv::freePort();
    QString streamBlock;
    if (tls) {
        certificates = std::make_unique<TestCertificates>();
        if (!certificates->make(dir.path(), &why))
            return false;
        rtmps = TestEnv::freePort();
        untrusted = TestEnv::freePort();
        // Takes TLS connections on port %1 and hands the decrypted bytes to the plain RTMP port
        // %4.
        const QString server = QStringLiteral("  server {\n"
                                              "    listen 127.0.0.1:%1 ssl;\n"
                                              "    ssl_certificate %2;\n"
                                              "    ssl_certificate_key %3;\n"
                                              "    proxy_pass 127.0.0.1:%4;\n"
                                              "  }\n");
        // A call of arg() fills the lowest markers still left: the port goes to %1, the two paths
        // together to %2 and %3, and the RTMP port to %4.
        streamBlock = "stream {\n"
                      + server.arg(rtmps).arg(certificates->serverCertificatePath(), certificates->serverKeyPath()).arg(rtmp)
                      + server.arg(untrusted)
                            .arg(certificates->untrustedCertificatePath(), certificates->untrustedKeyPath())
                            .arg(rtmp)
                      + "}\n";
    }
    // One process (no master): stopping or freezing it stops everything.
    const QString conf = QStringLiteral("load_module %1/ngx_rtmp_module.so;\n"
                                        "load_module %1/ngx_stream_module.so;\n"
                                        "daemon off;\n"
                                        "master_process off;\n"
                                        "user root;\n"
                                        "pid %2/nginx.pid;\n"
                                        "error_log %2/error.log info;\n"
                                        "events { worker_connections 256; }\n"
                                        "rtmp {\n"
                                        "  server {\n"
                                        "    listen 127.0.0.1:%3;\n"
                                        "    application live {\n"
                                        "      live on;\n"
                                        "      meta copy;\n"
                                        "      record all;\n"
                                        "      record_path %4;\n"
                                        "      record_unique on;\n"
                                        "    }\n"
                                        "  }\n"
                                        "}\n")
                             .arg(ModuleDir, dir.path())
                             .arg(rtmp)
                             .arg(recordDir())
                         + streamBlock;
    const QString confPath = dir.path() + "/nginx.conf";
    QFile f(confPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(conf.toUtf8()) < 0) {
        why = "cannot write " + confPath;
        return false;
    }
    // Flushes QFile's buffer; nginx opens the file by its path and could otherwise find it
    // incomplete.
    f.close();

    // Merged, so that nginx's stderr lands in nginx.out too, which the message for a port that
    // does not open quotes.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(dir.path() + "/nginx.out");
    process.start("nginx", {"-c", confPath, "-p", dir.path() + "/"});
    if (!process.waitForStarted(10000)) {
        why = "nginx does not start: " + process.errorString();
        return false;
    }
    // Without TLS the other two ports are still 0 and are skipped.
    for (int port : {rtmp, rtmps, untrusted}) {
        if (port && !waitForPort(port, 15000)) {
            QFile out(dir.path() + "/nginx.out");
            out.open(QIODevice::ReadOnly);
            why = QStringLiteral("nginx does not listen on %1: %2\n%3").arg(port).arg(QString::fromLocal8Bit(out.readAll()), errorLog());
            stop();
            return false;
        }
    }
    return true;
}

bool NginxRtmpServer::waitForPort(int port, int timeoutMs)
{
    // Only an accepted connection counts as listening. The time is checked before each try, and a
    // try may take 500 ms plus the 50 ms pause, so the wait can outlast timeoutMs by about half a
    // second.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (process.state() != QProcess::Running)
            return false;
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (s.waitForConnected(500))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool NginxRtmpServer::isRunning() const
{
    return process.state() == QProcess::Running;
}

void NginxRtmpServer::pause()
{
    // The check matters: processId() is 0 when nothing runs, and kill() with pid 0 signals the
    // caller's whole process group, the test program included. A frozen nginx keeps its sockets
    // open, so its peers see a stall and not a disconnect.
    if (isRunning())
        ::kill(pid_t(process.processId()), SIGSTOP);
}

void NginxRtmpServer::resume()
{
    if (isRunning())
        ::kill(pid_t(process.processId()), SIGCONT);
}

void NginxRtmpServer::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A process halted by SIGSTOP does not act on SIGTERM until it is continued; without this,
    // stopping a paused server would use up the 5 seconds and end in kill(). On a server that is
    // not paused it changes nothing.
    resume();
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString NginxRtmpServer::waitForRecording(const QString& name, int timeoutMs) const
{
    QElapsedTimer t;
    t.start();
    QString path;
    qint64 size = -1;
    qint64 stableSince = 0;
    while (t.elapsed() < timeoutMs) {
        // record_unique adds a time stamp to the name, hence the pattern with a dash. QDir::Time
        // puts the newest file first, so a stream sent twice gives its latest recording.
        const QFileInfoList files = QDir(recordDir()).entryInfoList({name + "-*.flv", name + ".flv"}, QDir::Files, QDir::Time);
        if (!files.isEmpty()) {
            const QFileInfo& f = files.first();
            // A new file or a changed size restarts the clock: a file last seen growing at 300 ms
            // is returned at 800 ms at the earliest. An empty file is never returned.
            if (f.filePath() != path || f.size() != size) {
                path = f.filePath();
                size = f.size();
                stableSince = t.elapsed();
            } else if (size > 0 && t.elapsed() - stableSince >= 500) {
                return path;
            }
        }
        // The event loop runs meanwhile: a stopped stream closes in the background.
        EventWait::spin(50);
    }
    return QString();
}

QJsonObject NginxRtmpServer::probeRecording(const QString& name, QString* error, int timeoutMs) const
{
    // timeoutMs limits only this wait, not the ffprobe run after it. `error` must not be null, as
    // it is written without a check.
    const QString path = waitForRecording(name, timeoutMs);
    if (path.isEmpty()) {
        *error = "no recording of the stream";
        return {};
    }
    return FFprobe::probeFile(path, {"-show_packets"}, error);
}
