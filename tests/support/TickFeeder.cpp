/*
 * Drives two callbacks from two threads through one shared clock loop, which runs until `running`
 * is cleared.
 */
#include "tests/support/TickFeeder.h"
#include "tests/support/ToneTools.h"

#include <chrono>
#include <vector>

TickFeeder::TickFeeder(VideoTick video_, AudioTick audio_, bool realTime_, unsigned long long firstTick_)
    : video(std::move(video_)), audio(std::move(audio_)), realTime(realTime_), firstTick(firstTick_)
{
}

TickFeeder::~TickFeeder()
{
    stop();
}

void TickFeeder::start()
{
    // Assigning to a std::thread that is still joinable ends the program, so earlier threads are
    // joined first. A restart begins again at firstTick, but the tick counts carry on.
    stop();
    running = true;
    videoThread = std::thread([this] { runVideo(); });
    audioThread = std::thread([this] { runAudio(); });
}

void TickFeeder::stop()
{
    // The loops see this only between ticks, so the joins wait for a callback in progress; a
    // callback must not call stop() itself.
    running = false;
    if (videoThread.joinable())
        videoThread.join();
    if (audioThread.joinable())
        audioThread.join();
}

void TickFeeder::runClock(int periodMs, const std::function<void(unsigned long long n)>& tick,
                          std::atomic<unsigned long long>& count)
{
    // Deadlines count from this one start, so delays do not add up: at 40 ms, tick 3 is due at 120
    // ms however late tick 2 was.
    const auto start = std::chrono::steady_clock::now();
    for (unsigned long long n = 0; running; ++n) {
        // In real time each call waits for its tick; otherwise the other
        // threads are just let in.
        if (realTime)
            std::this_thread::sleep_until(start + std::chrono::milliseconds(periodMs) * n);
        else
            std::this_thread::yield();
        tick(n);
        ++count;
    }
}

void TickFeeder::runVideo()
{
    runClock(40, [this](unsigned long long n) { video(firstTick + n * 40); }, videoCount);
}

void TickFeeder::runAudio()
{
    runClock(
        20,
        [this](unsigned long long n) {
            // Starting at frame n * 882 keeps the sine's phase unbroken from chunk to chunk.
            std::vector<int16_t> chunk = ToneTools::sine(kToneHz, 8000, kChunkFrames, (long long)(n * kChunkFrames));
            audio(reinterpret_cast<char*>(chunk.data()), int(chunk.size() * sizeof(int16_t)), firstTick + n * 20);
        },
        audioCount);
}
