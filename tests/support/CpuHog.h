#pragma once
#include <atomic>
#include <thread>
#include <vector>

// Busy threads that load every core for as long as the object lives: the
// machine under load, bounded by the test that makes it.
class CpuHog
{
public:
    // `threads` <= 0: one per core.
    explicit CpuHog(int threads = 0);
    ~CpuHog();
    CpuHog(const CpuHog&) = delete;
    CpuHog& operator=(const CpuHog&) = delete;

    void stop();
    int threadCount() const { return int(workers.size()); }

private:
    std::atomic<bool> running{true};
    std::vector<std::thread> workers;
};
