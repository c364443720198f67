#pragma once
#include <atomic>
#include <functional>
#include <thread>

// Stands in for the engine's video and audio clock workers: one thread calls
// `video` every 40 ms of tick time, another calls `audio` with the next 20 ms
// chunk (882 frames) of a 1 kHz tone, both with the tick time in ms from
// `firstTick`. In real time the calls keep to the clock; otherwise they come
// as fast as the callee returns.
class TickFeeder
{
public:
    using VideoTick = std::function<void(unsigned long long time)>;
    using AudioTick = std::function<void(char* pcm, int bytes, unsigned long long time)>;

    static constexpr int kChunkFrames = 882;
    static constexpr double kToneHz = 1000;

    TickFeeder(VideoTick video, AudioTick audio, bool realTime, unsigned long long firstTick = 4000);
    ~TickFeeder();
    TickFeeder(const TickFeeder&) = delete;
    TickFeeder& operator=(const TickFeeder&) = delete;

    void start();
    // Ends both threads after the call they are in.
    void stop();
    unsigned long long videoTicks() const { return videoCount.load(); }
    unsigned long long audioTicks() const { return audioCount.load(); }

private:
    void runClock(int periodMs, const std::function<void(unsigned long long n)>& tick,
                  std::atomic<unsigned long long>& count);
    void runVideo();
    void runAudio();

    VideoTick video;
    AudioTick audio;
    const bool realTime;
    const unsigned long long firstTick;
    std::atomic<bool> running{false};
    std::atomic<unsigned long long> videoCount{0};
    std::atomic<unsigned long long> audioCount{0};
    std::thread videoThread;
    std::thread audioThread;
};
