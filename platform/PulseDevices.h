#pragma once
#include <QString>
#include <QVector>

struct PulseSourceInfo {
    QString name;        // the server's source name, what a recording stream opens
    QString description; // the name shown to people
    QString driver;
    QString productName; // "device.product.name", empty when the server has none
    bool isMonitor = false; // the monitor of an output, not an input
};

// PulseAudio recording sources, read from the server once per call.
class PulseDevices {
public:
    // Every source in the server's order, monitors included. Empty when no
    // server answers within timeoutMs (a line in the log says why).
    static QVector<PulseSourceInfo> sources(int timeoutMs = 2000);
};
