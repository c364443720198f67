/*
 * Keeps threads multiplying until stop() clears a shared flag and joins them.
 */
#include "tests/support/CpuHog.h"

#include <algorithm>

CpuHog::CpuHog(int threads)
{
    // hardware_concurrency() may return 0 when the count is unknown, hence at least one.
    const int n = threads > 0 ? threads : int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0; i < n; ++i)
        workers.emplace_back([this] {
            // volatile keeps the otherwise useless arithmetic from being optimised away.
            volatile unsigned long long x = 0;
            while (running.load(std::memory_order_relaxed))
                for (int k = 0; k < 100000; ++k)
                    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        });
}

CpuHog::~CpuHog()
{
    stop();
}

void CpuHog::stop()
{
    running = false;
    for (std::thread& t : workers)
        if (t.joinable())
            t.join();
}
