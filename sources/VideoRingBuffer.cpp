/*
 * Passes frames from a writer to a reader through a fixed set of slots. The mutex guards only the
 * positions and marks, while the pixel copy runs between two short locked sections. A writer that
 * outruns the reader overwrites unread frames and does not wait for a free slot.
 */
#include "sources/VideoRingBuffer.h"

#include <algorithm>
#include <cstring>

VideoRingBuffer::VideoRingBuffer(int width, int height, int n)
    : w(width), h(height), count(n), frameBytes(width * height * 4)
{
    for (int i = 0; i < count; ++i)
        frames.emplace_back(new unsigned char[size_t(frameBytes)]);
}

VideoRingBuffer::~VideoRingBuffer() = default;

void VideoRingBuffer::write_frame(const unsigned char* src)
{
    int pos;
    {
        QMutexLocker guard(&lock);
        pos = writePosition == count ? 0 : writePosition;
        // With three slots, a next slot 0 that is held sends the writer to slot 1; a ring of one
        // has no other slot to take.
        if (pos == held && count > 1)
            pos = (pos + 1) % count; // the reader still uploads that one
        writing = pos;
    }
    std::memcpy(frames[size_t(pos)].get(), src, size_t(frameBytes));
    QMutexLocker guard(&lock);
    writing = -1;
    writePosition = pos + 1;
    available = std::min(available + 1, count);
}

bool VideoRingBuffer::read_frame(unsigned char** out, int* bytes)
{
    QMutexLocker guard(&lock);
    if (available == 0)
        return false;
    const int pos = readPosition == count ? 0 : readPosition;
    if (pos == writing)
        return false; // half written: next time
    --available;
    // Taking a slot gives up the one held before, so its pointer must no longer be used.
    held = pos;
    readPosition = pos + 1;
    *out = frames[size_t(pos)].get();
    *bytes = frameBytes;
    return true;
}

void VideoRingBuffer::release_read()
{
    QMutexLocker guard(&lock);
    held = -1;
}

int VideoRingBuffer::getAvailable()
{
    QMutexLocker guard(&lock);
    return available;
}
