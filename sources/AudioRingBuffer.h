#pragma once
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

// A bounded ring of stereo frames between exactly one producer and one
// consumer. The producer writes any number of frames; the consumer takes one
// fixed-size chunk at a time, in place, without a copy.
//
// Two promises beyond a plain ring:
// - When the producer runs more than the capacity ahead, the oldest whole
//   chunks are dropped, so what is read stays in order (a gap, never a jumble).
// - The chunk last handed out is not written over until the consumer reads
//   the next one or calls releaseChunk(). While it is held and the storage is
//   full, the newest frames of a write are dropped instead.
//
// The mutex guards the fill count, the read position and the held chunk; the
// frames are copied outside it, into storage the consumer cannot reach yet.
template <typename T>
class AudioRingBuffer
{
public:
    // `capacityFrames` must be a whole number of chunks, so that a chunk
    // never straddles the end of the storage.
    AudioRingBuffer(int chunkFrames, int capacityFrames)
        : chunk(chunkFrames), capacity(capacityFrames),
          // calloc: zeroed pages that cost memory only once sound reaches them
          data(static_cast<T*>(std::calloc(capacityFrames, sizeof(T))))
    {
        if (!data)
            throw std::bad_alloc();
        Q_ASSERT(chunkFrames > 0 && capacityFrames % chunkFrames == 0);
    }
    AudioRingBuffer(const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

    // Producer side.
    void write(const T* frames, int count);

    // Consumer side: true with `*out` at `chunk` frames inside the storage,
    // false when less than a chunk waits. Releases the chunk held before.
    bool readChunk(T** out);
    // The consumer is done with the chunk it holds.
    void releaseChunk();
    // Either side, with the producer quiet: drops the whole chunks not read
    // yet (less than one chunk stays), leaving the held chunk alone.
    void dropUnread();

    int getChunk() const { return chunk; }
    int getCapacity() const { return capacity; }
    int getAvailable() const
    {
        QMutexLocker lock(&mutex);
        return available;
    }
    int getReadIndex() const
    {
        QMutexLocker lock(&mutex);
        return readIndex;
    }
    int getWriteIndex() const
    {
        QMutexLocker lock(&mutex);
        return writeIndex;
    }
    const T* storage() const { return data.get(); }

private:
    struct Free
    {
        void operator()(T* p) const { std::free(p); }
    };
    static_assert(std::is_trivial<T>::value, "frames are copied as bytes");

    const int chunk;
    const int capacity;
    const std::unique_ptr<T, Free> data;
    int readIndex = 0;  // on the chunk grid, below capacity
    int writeIndex = 0; // may equal capacity after a write that ends there
    int available = 0;
    int heldIndex = -1; // start of the chunk the consumer holds, or -1
    mutable QMutex mutex;
};

template <typename T>
void AudioRingBuffer<T>::write(const T* frames, int count)
{
    if (!frames || count <= 0)
        return;
    long long skip = 0; // oldest frames of this write dropped at once
    long long keep = count;
    int start;
    {
        QMutexLocker lock(&mutex);
        const long long excess = static_cast<long long>(available) + count
                                 - (heldIndex < 0 ? capacity : capacity - chunk);
        if (excess > 0) {
            qDebug() << "overflow" << excess << count;
            if (heldIndex < 0) {
                // Drop whole chunks from the front (unread frames first, then
                // the start of this write) to keep the read index on the grid.
                const long long drop = (excess + chunk - 1) / chunk * chunk;
                const long long fromUnread = std::min<long long>(drop, available);
                skip = drop - fromUnread;
                keep = count - skip;
                available -= static_cast<int>(fromUnread);
                readIndex = static_cast<int>((readIndex + drop) % capacity);
            } else {
                // The held chunk sits right behind the read index and bounds
                // the free storage; dropping unread frames would not make room.
                keep = std::max<long long>(0, count - excess);
            }
        }
        start = static_cast<int>((writeIndex + skip) % capacity);
    }
    if (keep <= 0)
        return;
    const T* src = frames + skip;
    const int n = static_cast<int>(keep);
    const int toEnd = std::min(n, capacity - start);
    std::memcpy(data.get() + start, src, sizeof(T) * toEnd);
    if (n > toEnd)
        std::memcpy(data.get(), src + toEnd, sizeof(T) * (n - toEnd));

    QMutexLocker lock(&mutex);
    available += n;
    writeIndex = n > toEnd ? n - toEnd : start + n;
}

template <typename T>
bool AudioRingBuffer<T>::readChunk(T** out)
{
    QMutexLocker lock(&mutex);
    heldIndex = -1;
    if (available < chunk)
        return false;
    available -= chunk;
    heldIndex = readIndex;
    *out = data.get() + readIndex;
    readIndex = (readIndex + chunk) % capacity;
    return true;
}

template <typename T>
void AudioRingBuffer<T>::dropUnread()
{
    QMutexLocker lock(&mutex);
    const int drop = available / chunk * chunk;
    available -= drop;
    readIndex = (readIndex + drop) % capacity;
}

template <typename T>
void AudioRingBuffer<T>::releaseChunk()
{
    QMutexLocker lock(&mutex);
    heldIndex = -1;
}
