/*
 * Measures upload speed over one TCP connection in two steps: a six-byte header is sent and must
 * come back unchanged, then the whole payload is written and the server's acknowledgements are
 * added up until they cover it. The start button's checked state marks a running test, and the
 * closing, answer timeout and error handlers look at it before they act. Success, failure and
 * interruption all end in finishTest, which stops both timers and drops the connection.
 */
#include "live/PortTesterWidget.h"

#include "core/SettingsManager.h"
#include "ui_PortTesterWidget.h"

#include <QCloseEvent>
#include <QtEndian>

namespace {
const int HeaderSize = 6;
const int AckSize = 4;
const char UploadByte = 0x17;
}

PortTesterWidget::PortTesterWidget(QWidget* parent)
    : QDialog(parent), form(new Ui::PortTesterWidget)
{
    form->setupUi(this);
    // A child, so that tests can watch what it does.
    socket.setParent(this);
    // The header is the two letters and the size in big-endian order: 5242880 is 0x00500000, so
    // the bytes after "ZV" are 00 50 00 00. The acknowledgements come in the other byte order.
    request.append(Magic, 2);
    char count[4];
    qToBigEndian<quint32>(TestSize, count);
    request.append(count, 4);
    form->connectionPort->setText("80");
    form->progressBar->setMaximum(int(TestSize));

    connectTimer.setSingleShot(true);
    connectTimer.setInterval(DefaultConnectTimeoutMs);
    answerTimer.setSingleShot(true);
    answerTimer.setInterval(DefaultAnswerTimeoutMs);
    connect(&connectTimer, &QTimer::timeout, this, &PortTesterWidget::onConnectTimeout);
    connect(&answerTimer, &QTimer::timeout, this, &PortTesterWidget::onAnswerTimeout);
    connect(&socket, &QTcpSocket::connected, this, &PortTesterWidget::onConnected);
    connect(&socket, &QTcpSocket::readyRead, this, &PortTesterWidget::onReadyRead);
    connect(&socket, &QTcpSocket::errorOccurred, this, &PortTesterWidget::onError);
    // The server taking data counts as an answer too: a slow link uploads
    // for a long time before the first acknowledgement.
    connect(&socket, &QTcpSocket::bytesWritten, this, [this] {
        // Only a running timer is restarted, so a late write signal cannot arm it again after the
        // test has ended.
        if (answerTimer.isActive())
            answerTimer.start();
    });
}

PortTesterWidget::~PortTesterWidget()
{
    // Members are destroyed in reverse order, the timers before the socket. Aborting here closes
    // the connection while everything its handlers touch still exists.
    socket.abort();
}

void PortTesterWidget::setTimeouts(int connectMs, int answerMs)
{
    connectTimer.setInterval(connectMs);
    answerTimer.setInterval(answerMs);
}

quint32 PortTesterWidget::speedKbs(quint32 bytes, qint64 elapsedMs)
{
    // 5242880 bytes in 1000 ms: 41943040 bits / 1000 gives 41943 whole bits per ms, and 41943 *
    // 1000 / 1024 is cut to 40959. The lower bound of 1 prevents a division by zero.
    const quint32 t = quint32(qBound<qint64>(1, elapsedMs, 0xffffffffLL));
    const quint32 q = quint32(8ULL * bytes / t);
    return quint32(q * 1000.0 * (1.0 / 1024));
}

QString PortTesterWidget::serverHost()
{
    // No built-in host: 5 MiB goes only to a server the user named.
    return SettingsManager("NetworkTest").getStringValue("Server", QString(), QString()).trimmed();
}

void PortTesterWidget::on_startTestButton_clicked(bool checked)
{
    if (!checked) {
        finishTest("Test interrupted");
        return;
    }
    uploading = false;
    acknowledged = 0;
    form->progressBar->setValue(0);
    socket.disconnectFromHost();
    socket.abort();
    const QString host = serverHost();
    if (host.isEmpty()) {
        finishTest(NoServerText);
        return;
    }
    const quint16 port = quint16(form->connectionPort->text().toUInt());
    socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    form->statusLabel->setText("Step 1: connecting to server, please wait...");
    connectTimer.start();
}

void PortTesterWidget::closeEvent(QCloseEvent* event)
{
    if (form->startTestButton->isChecked())
        finishTest("Test interrupted");
    QDialog::closeEvent(event);
}

void PortTesterWidget::onConnected()
{
    connectTimer.stop();
    // Time runs from the established connection, so connecting is not counted but the header's
    // round trip is.
    clock.start();
    answerTimer.start();
    socket.write(request);
}

void PortTesterWidget::onConnectTimeout()
{
    // A timeout that arrives once the connection stands must not end the test.
    if (socket.state() != QAbstractSocket::ConnectedState)
        finishTest("Connection timed out");
}

void PortTesterWidget::onAnswerTimeout()
{
    if (form->startTestButton->isChecked())
        finishTest("No answer from port tester server");
}

void PortTesterWidget::onReadyRead()
{
    answerTimer.start();
    if (!uploading) {
        // The echo may come in parts: wait for all six bytes.
        if (socket.bytesAvailable() < HeaderSize)
            return;
        if (socket.read(HeaderSize) != request) {
            finishTest("Invalid reply from port tester server");
            return;
        }
        uploading = true;
        form->statusLabel->setText("Step 2: sending data, please wait...");
        // The socket buffers the whole payload and sends it from the event loop, so the window
        // stays responsive.
        socket.write(QByteArray(int(TestSize), UploadByte));
        return;
    }
    // Acknowledgements are whole 4-byte units; a split one waits for its rest.
    while (socket.bytesAvailable() >= AckSize) {
        char ack[AckSize];
        socket.read(ack, AckSize);
        const quint32 count = qFromLittleEndian<quint32>(ack);
        // Added in 64 bits and capped: 1000 + 0xffffffff would wrap to 999 in 32 bits and set the
        // progress back.
        acknowledged = quint32(qMin<quint64>(quint64(acknowledged) + count, 0xffffffffULL));
        if (acknowledged >= TestSize) {
            const quint32 speed = speedKbs(TestSize, clock.elapsed());
            finishTest(QString("Test completed, average speed is %1 Kbs").arg(speed));
            // Set after finishTest, which puts the bar back to 0.
            form->progressBar->setValue(int(TestSize));
            return;
        }
        form->progressBar->setValue(int(acknowledged));
    }
}

void PortTesterWidget::onError(QAbstractSocket::SocketError)
{
    if (!form->startTestButton->isChecked())
        return;
    // A server that hangs up in the middle of its echo gave a short reply.
    if (!uploading && socket.bytesAvailable() > 0 && socket.bytesAvailable() < HeaderSize) {
        finishTest("Invalid reply from port tester server");
        return;
    }
    // The message is built before finishTest aborts the socket, so it still describes this error.
    finishTest("Connection error: " + socket.errorString());
}

void PortTesterWidget::finishTest(const QString& text)
{
    connectTimer.stop();
    answerTimer.stop();
    socket.disconnectFromHost();
    socket.abort();
    // setChecked does not emit clicked, so this does not come back as an interruption.
    form->startTestButton->setChecked(false);
    form->statusLabel->setText(text);
    form->progressBar->setValue(0);
}
