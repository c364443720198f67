#pragma once
#include <QStringList>
#include <QThread>
#include <functional>

// Asks the video-device list once and throws it away: the first enumeration
// is slow and is better paid at start than when the operator opens a chooser.
class MAC_DevicesFakeReader : public QThread
{
    Q_OBJECT
public:
    explicit MAC_DevicesFakeReader(std::function<QStringList()> listDevices, QObject* parent = nullptr);

protected:
    void run() override;

private:
    std::function<QStringList()> listDevices;
};
