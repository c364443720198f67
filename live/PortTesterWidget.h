#pragma once
#include <QAbstractSocket>
#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace Ui {
class PortTesterWidget;
}

// The "Network Test" window: uploads a fixed amount of data to the
// network-test server over one TCP connection and reports the average speed
// from the server's acknowledgements. Everything runs on the GUI thread.
class PortTesterWidget : public QDialog
{
    Q_OBJECT
public:
    // Bytes uploaded by one test (5 MiB).
    static constexpr quint32 TestSize = 5242880;
    // The two letters that open the header and its echo.
    static constexpr char Magic[] = "ZV";
    static constexpr int DefaultConnectTimeoutMs = 15000;
    // A server that neither takes data nor answers for this long ends the test.
    static constexpr int DefaultAnswerTimeoutMs = 15000;

    explicit PortTesterWidget(QWidget* parent = nullptr);
    ~PortTesterWidget() override;

    // Shorter limits for tests.
    void setTimeouts(int connectMs, int answerMs);

    // The average speed in Kbs for `bytes` acknowledged `elapsedMs` after
    // the connection was made (0 ms counts as 1 ms).
    static quint32 speedKbs(quint32 bytes, qint64 elapsedMs);

    // The network-test server's host name ("NetworkTest/Server"); empty
    // unless set.
    static QString serverHost();
    // Shown instead of a test while no server is set.
    static constexpr const char* NoServerText = "No network test server is set (NetworkTest/Server)";

public slots:
    void on_startTestButton_clicked(bool checked);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onConnected();
    void onConnectTimeout();
    void onAnswerTimeout();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void finishTest(const QString& text);

    std::unique_ptr<Ui::PortTesterWidget> form;
    QTcpSocket socket;
    QByteArray request;
    bool uploading = false;
    quint32 acknowledged = 0;
    QElapsedTimer clock;
    QTimer connectTimer;
    QTimer answerTimer;
};
