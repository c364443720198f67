// Live H.264 at the programme size: 1920x1080 pictures at 25 per second,
// paced in real time as the video clock hands them over, for N seconds
// (first argument, default 20). Prints pictures encoded and dropped, CPU
// seconds per second of stream and the picture-to-packet latency.
#include "output/Encoder264.h"
#include "platform/PixelBuffer.h"
#include "tests/support/MovingPattern.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// User and system time are summed over all threads of the process, so threads working inside the
// encoder count too.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int width = 1920, height = 1080, fps = 25, kbps = 4000;
    using Clock = std::chrono::steady_clock;

    // Two seconds of distinct pictures, drawn before the clock starts.
    std::vector<PixelBufferRef> pictures;
    // Fifty pictures at 25 per second; the loop below goes round them again, picture 50 being
    // picture 0.
    for (int i = 0; i < 2 * fps; ++i) {
        PixelBuffer* b = PixelBuffer::create(width, height);
        MovingPattern::draw(b->baseAddress(), b->bytesPerRow(), width, height, i);
        // The vector's references keep the buffers alive while EncodeFrame is given bare pointers.
        pictures.push_back(PixelBufferRef::adopt(b));
    }

    Encoder264 enc;
    if (!enc.InitEncoder(width, height, kbps)) {
        fprintf(stderr, "encoder did not open: %s\n", enc.errorText().toUtf8().constData());
        return 1;
    }
    // Guards the map, the latencies and the byte count, which the handler and the pacing loop may
    // touch from different threads.
    std::mutex lock;
    std::unordered_map<uint64_t, Clock::time_point> submitted; // by time stamp
    std::vector<double> latencies;
    unsigned long long bytes = 0;
    // Connected without a receiver object, so Qt runs this in the thread that emits the signal.
    // The time is taken before the lock, so waiting for it does not lengthen the latency. A packet
    // with an unknown stamp adds its bytes but no latency.
    QObject::connect(&enc, &Encoder264::newOutData, [&](uint8_t*, int size, uint64_t ts) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> l(lock);
        bytes += unsigned(size);
        auto it = submitted.find(ts);
        if (it != submitted.end())
            latencies.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
    });

    const int total = seconds * fps;
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < total; ++i) {
        // Deadlines count from the start, so a late round does not delay the later ones: picture
        // 25 is due at 1000 ms whatever happened before.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * i));
        {
            // Picture i goes out stamped with call i-1's time.
            std::lock_guard<std::mutex> l(lock);
            // Entered before EncodeFrame so that the handler can find it. At i = 3 the key is 80;
            // picture 0 has no earlier call and gets no entry.
            if (i > 0)
                submitted[40ull * unsigned(i - 1)] = Clock::now();
        }
        enc.EncodeFrame(pictures[size_t(i) % pictures.size()].get(), 40ull * unsigned(i));
    }
    // Waits out the last picture's 40 ms, so 500 pictures span a full 20 s.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * total));
    const double cpu = cpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Stopped only after both clocks are read, which keeps the shutdown out of the CPU and wall
    // figures.
    enc.stop();

    std::lock_guard<std::mutex> l(lock);
    std::sort(latencies.begin(), latencies.end());
    // Needs the sorted list. The index is rounded down: 480 samples at p 0.95 give 455, and p 1
    // gives the last. An empty list gives 0.
    auto pct = [&](double p) { return latencies.empty() ? 0.0 : latencies[size_t(p * (latencies.size() - 1))]; };
    printf("encoder            %s\n", enc.isHardware() ? "h264_vaapi" : "libx264");
    printf("size               %dx%d at %d fps, %d kbit/s, %d s\n", width, height, fps, kbps, seconds);
    printf("pictures handed in %d (the first two are never encoded; the last few are still inside the encoder at the stop)\n", total);
    printf("pictures encoded   %llu\n", enc.encodedFrames());
    printf("pictures dropped   %llu\n", enc.droppedFrames());
    // 10 CPU seconds over 20 s of stream print as 0.50; above 1 means more than one core's worth.
    printf("CPU s per stream s %.2f\n", cpu / wall);
    printf("stream kbit/s      %.0f\n", double(bytes) * 8 / 1000 / wall);
    printf("latency ms         median %.0f, p95 %.0f, max %.0f\n", pct(0.5), pct(0.95), pct(1.0));
    return 0;
}
