#pragma once
#include <atomic>
#include <vector>

// The headphone preview's sound between the audio clock and the thread that
// owns the audio output: the clock pushes each tick's mix, the owner takes
// it and writes it to the output. One producer, one consumer, no lock, so
// the clock never waits on the output. The reader keeps at most
// `maxLatencyBytes` queued: after a stall it skips to the newest sound
// instead of playing old sound late. Whole stereo 16-bit frames only.
class AudioPreviewPipe
{
public:
    explicit AudioPreviewPipe(int capacityBytes = 88200, int maxLatencyBytes = 17640);

    // Producer side (the audio clock). What does not fit is dropped.
    void push(const char* data, int bytes);

    // Consumer side: up to `maxBytes` of the newest sound.
    int take(char* data, int maxBytes);
    int available() const;

    unsigned long long droppedBytes() const { return dropped; }

private:
    std::vector<char> ring;
    const unsigned long long maxLatency;
    std::atomic<unsigned long long> head{0}; // bytes ever pushed
    std::atomic<unsigned long long> tail{0}; // bytes ever taken (or skipped)
    std::atomic<unsigned long long> dropped{0};
};
