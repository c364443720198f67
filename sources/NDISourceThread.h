#pragma once
#include <QString>
#include <QThread>

class NDISource;

// Runs one NDI receiver: connects to the address in `name` and hands every
// frame to the source until interruption is requested.
class NDISourceThread : public QThread
{
    Q_OBJECT
public:
    // How long one wait for a frame lasts: the bound on how late the loop
    // sees a stop request.
    static constexpr unsigned kCaptureWaitMs = 250;

    using QThread::QThread;
    void startCapture(QString address, NDISource* target);

    QString name;
    NDISource* source = nullptr;

protected:
    void run() override;

private:
    void loopCapture();
};
