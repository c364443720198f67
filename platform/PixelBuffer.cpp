/*
 * Creates the zero-filled pictures and keeps their reference and lock counts. A 1920x1080 picture
 * has rows of 7680 bytes.
 */
#include "platform/PixelBuffer.h"

std::atomic<uint64_t> PixelBuffer::madeCount{0};

PixelBuffer* PixelBuffer::create(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    madeCount.fetch_add(1, std::memory_order_relaxed);
    return new PixelBuffer(width, height);
}

PixelBuffer::PixelBuffer(int width, int height)
    : w(width), h(height), stride(width * 4),
      data(new uint8_t[size_t(width) * 4 * size_t(height)]())
{
}

void PixelBuffer::retain()
{
    refs.fetch_add(1, std::memory_order_relaxed);
}

void PixelBuffer::release()
{
    // fetch_sub() returns the count before the subtraction, so 1 means this was the last
    // reference. The ordering makes other threads' earlier writes visible before the delete.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void PixelBuffer::lock()
{
    locks.fetch_add(1, std::memory_order_acquire);
}

void PixelBuffer::unlock()
{
    locks.fetch_sub(1, std::memory_order_release);
}
