#pragma once
#include <QIODevice>
#include <atomic>
#include <vector>

// The headphone preview's sound between the audio clock and the audio
// output: the clock pushes each tick's mix, the output pulls on its own
// thread. One producer, one consumer, no lock, so the clock never waits on
// the output. The reader keeps at most `maxLatencyBytes` queued: after a
// stall it skips to the newest sound instead of playing old sound late.
class AudioPreviewPipe : public QIODevice
{
    Q_OBJECT
public:
    explicit AudioPreviewPipe(int capacityBytes = 88200, int maxLatencyBytes = 17640, QObject* parent = nullptr);

    // Producer side (the audio clock). What does not fit is dropped.
    void push(const char* data, int bytes);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // A live stream never ends, even while nothing waits.
    bool atEnd() const override { return false; }

    unsigned long long droppedBytes() const { return dropped; }

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::vector<char> ring;
    const unsigned long long maxLatency;
    std::atomic<unsigned long long> head{0}; // bytes ever pushed
    std::atomic<unsigned long long> tail{0}; // bytes ever taken (or skipped)
    std::atomic<unsigned long long> dropped{0};
};
