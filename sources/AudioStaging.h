#pragma once
#include <functional>
#include <memory>

class AVSource;

// Gathers captured or decoded sound and hands it on in blocks of at least
// 2048 bytes (about 11.6 ms), so the ring sees few, larger writes.
class AudioStaging
{
public:
    static constexpr int kCapacity = 61440;
    static constexpr int kFlushBytes = 2048;
    using Sink = std::function<void(char* data, int bytes)>;

    explicit AudioStaging(Sink sink);
    // Hands the blocks to the source's ring.
    static Sink intoSource(AVSource* source);

    // A block larger than the room left is taken in pieces, each flushed as
    // it fills, so nothing is lost whatever the block size.
    void append(const char* data, int bytes);
    int waiting() const { return size; }

private:
    Sink sink;
    std::unique_ptr<char[]> storage;
    int size = 0;
};
