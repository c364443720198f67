#pragma once
#include "tests/support/FixtureProcess.h"

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

// Records what a PulseAudio sink plays, through its monitor source, in the
// internal audio format. The test harness makes the null sink "zv_null" the
// default output, so whatever the program plays can be heard here.
class SinkMonitor
{
public:
    // Empty when recording is possible, else why not (for a skip message).
    static QString unavailableReason();

    SinkMonitor() = default;
    ~SinkMonitor();
    SinkMonitor(const SinkMonitor&) = delete;
    SinkMonitor& operator=(const SinkMonitor&) = delete;

    bool start(const QString& monitorSource = "zv_null.monitor");
    // Everything recorded so far (whole stereo frames).
    std::vector<int16_t> recorded() const;
    void stop();

private:
    QTemporaryDir dir;
    FixtureProcess recorder;
};
