#pragma once
#include "tests/support/FixtureProcess.h"

#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class TestCertificates;

// nginx with the RTMP module on loopback ports of its own, recording every
// stream it is sent; with TLS, nginx's stream module stands in front of the
// RTMP port twice: once with a certificate of the test authority, once with a
// self-signed certificate that nothing trusts. Everything lives in a temporary
// folder; the server is killed when the object goes, and with the test
// program if that dies first.
class NginxRtmpServer
{
public:
    NginxRtmpServer();
    ~NginxRtmpServer();
    NginxRtmpServer(const NginxRtmpServer&) = delete;
    NginxRtmpServer& operator=(const NginxRtmpServer&) = delete;

    // Starts nginx and waits until its ports accept connections. False with
    // the reason (and nginx's error log) in error().
    bool start(bool tls = false);
    void stop();
    // Freezes and thaws the server (SIGSTOP / SIGCONT): a stalled uplink.
    void pause();
    void resume();
    bool isRunning() const;
    // nginx's process id while it runs.
    qint64 processId() const { return process.processId(); }

    int rtmpPort() const { return rtmp; }
    int rtmpsPort() const { return rtmps; }
    int untrustedRtmpsPort() const { return untrusted; }
    QString recordDir() const;
    QString error() const { return why; }
    QString errorLog() const;
    // The authority that signed the RTMPS certificate.
    QList<QSslCertificate> authority() const;

    // The recording of stream `name` once nginx stopped writing it (its size
    // stays the same for half a second); empty if none came within timeoutMs.
    // Runs the event loop while it waits.
    QString waitForRecording(const QString& name, int timeoutMs = 10000) const;
    // ffprobe (streams and packets) of that recording; empty with the reason
    // in *error when there is none or ffprobe cannot read it.
    QJsonObject probeRecording(const QString& name, QString* error, int timeoutMs = 10000) const;

private:
    bool waitForPort(int port, int timeoutMs);

    QTemporaryDir dir;
    FixtureProcess process;
    std::unique_ptr<TestCertificates> certificates;
    int rtmp = 0;
    int rtmps = 0;
    int untrusted = 0;
    QString why;
};
