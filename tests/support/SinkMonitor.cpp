/*
 * Records a monitor source by running parec with its raw output sent to a file in a temporary
 * directory. recorded() reads that file afresh on each call, so it also works while the recording
 * runs.
 */
#include "tests/support/SinkMonitor.h"

#include <QFile>
#include <QStandardPaths>
#include <cstring>

QString SinkMonitor::unavailableReason()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return "no PulseAudio server: PULSE_SERVER is unset (run through scripts/test.sh)";
    if (QStandardPaths::findExecutable("parec").isEmpty())
        return "parec is not installed (pulseaudio-utils)";
    return QString();
}

SinkMonitor::~SinkMonitor()
{
    stop();
}

bool SinkMonitor::start(const QString& monitorSource)
{
    if (!dir.isValid())
        return false;
    recorder.setStandardOutputFile(dir.filePath("monitor.raw"));
    recorder.start("parec", {"--device=" + monitorSource, "--raw", "--format=s16le", "--rate=44100",
                             "--channels=2", "--latency-msec=50"});
    return recorder.waitForStarted(5000);
}

std::vector<int16_t> SinkMonitor::recorded() const
{
    QFile file(dir.filePath("monitor.raw"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // A stereo frame has 4 bytes, and a partly written one at the end is dropped: 10 bytes give 2
    // frames, so 4 samples.
    std::vector<int16_t> samples(static_cast<size_t>(bytes.size() / 4) * 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

void SinkMonitor::stop()
{
    if (recorder.state() == QProcess::NotRunning)
        return;
    // Asks parec to end first and kills it only after three seconds.
    recorder.terminate();
    if (!recorder.waitForFinished(3000)) {
        recorder.kill();
        recorder.waitForFinished(3000);
    }
}
