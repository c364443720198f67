/*
 * Carries sound from one producer thread to one consumer thread through a byte ring without a
 * lock. head and tail only grow and are reduced modulo the ring size on access, so head minus tail
 * is the amount queued and a full ring never looks empty. Only push stores head and only take
 * stores tail.
 */
#include "core/AudioPreviewPipe.h"

#include <algorithm>
#include <cstring>

AudioPreviewPipe::AudioPreviewPipe(int capacityBytes, int maxLatencyBytes)
    : ring(static_cast<size_t>(std::max(capacityBytes, 4) & ~3)),
      maxLatency(static_cast<unsigned long long>(std::max(maxLatencyBytes, 4) & ~3))
{
}

void AudioPreviewPipe::push(const char* data, int bytes)
{
    if (bytes <= 0)
        return;
    const unsigned long long h = head.load(std::memory_order_relaxed);
    const unsigned long long t = tail.load(std::memory_order_acquire);
    const unsigned long long room = ring.size() - (h - t);
    unsigned long long n = static_cast<unsigned long long>(bytes) & ~3ULL;
    if (n > room) {
        dropped += n - room;
        n = room & ~3ULL;
    }
    const size_t at = static_cast<size_t>(h % ring.size());
    // A block that passes the end is copied in two parts: with a 100-byte ring, at 96 and n 12, 4
    // bytes and then 8.
    const size_t first = std::min(static_cast<size_t>(n), ring.size() - at);
    std::memcpy(ring.data() + at, data, first);
    std::memcpy(ring.data(), data + first, static_cast<size_t>(n) - first);
    // Stored after the copy with release order, so a reader that acquires this head also sees the
    // bytes.
    head.store(h + n, std::memory_order_release);
}

int AudioPreviewPipe::available() const
{
    const unsigned long long h = head.load(std::memory_order_acquire);
    const unsigned long long t = tail.load(std::memory_order_relaxed);
    return static_cast<int>(std::min(h - t, maxLatency));
}

int AudioPreviewPipe::take(char* data, int maxBytes)
{
    const unsigned long long h = head.load(std::memory_order_acquire);
    unsigned long long t = tail.load(std::memory_order_relaxed);
    // With 20000 bytes queued and a limit of 17640, the oldest 2360 are passed over.
    if (h - t > maxLatency)
        t = h - maxLatency;
    const unsigned long long n = std::min(h - t, static_cast<unsigned long long>(std::max(maxBytes, 0))) & ~3ULL;
    const size_t at = static_cast<size_t>(t % ring.size());
    const size_t first = std::min(static_cast<size_t>(n), ring.size() - at);
    std::memcpy(data, ring.data() + at, first);
    std::memcpy(data + first, ring.data(), static_cast<size_t>(n) - first);
    tail.store(t + n, std::memory_order_release);
    return static_cast<int>(n);
}
