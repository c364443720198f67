#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A reference-counted BGRA picture, top row first: what the outputs receive
// from the compositor. Created with one reference; retain()/release() share it
// between the compositor and consumers on other threads. A buffer whose count
// is above one is still held by a consumer and must not be written over.
class PixelBuffer
{
public:
    static PixelBuffer* create(int width, int height);
    // Buffers made since the start of the process: a pool that recycles
    // well stops adding to it.
    static uint64_t made() { return madeCount.load(std::memory_order_relaxed); }

    void retain();
    void release(); // frees the buffer when the last reference goes

    // Readers and writers bracket access with lock/unlock; the calls count
    // nested locks so a pool can tell a buffer that is being read.
    void lock();
    void unlock();
    bool isLocked() const { return locks.load() > 0; }
    int refCount() const { return refs.load(); }

    uint8_t* baseAddress() { return data.get(); }
    const uint8_t* baseAddress() const { return data.get(); }
    int bytesPerRow() const { return stride; }
    int width() const { return w; }
    int height() const { return h; }
    size_t dataSize() const { return size_t(stride) * size_t(h); }

    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

private:
    PixelBuffer(int width, int height);
    ~PixelBuffer() = default;

    int w = 0;
    int h = 0;
    int stride = 0;
    std::unique_ptr<uint8_t[]> data;
    std::atomic<int> refs{1};
    std::atomic<int> locks{0};
    static std::atomic<uint64_t> madeCount;
};

// Keeps one reference for the lifetime of a scope or a member.
class PixelBufferRef
{
public:
    PixelBufferRef() = default;
    // Adopts a reference the caller already holds (as from create()).
    static PixelBufferRef adopt(PixelBuffer* b) { PixelBufferRef r; r.buf = b; return r; }
    // Takes a new reference of its own.
    explicit PixelBufferRef(PixelBuffer* b) : buf(b) { if (buf) buf->retain(); }
    PixelBufferRef(const PixelBufferRef& o) : buf(o.buf) { if (buf) buf->retain(); }
    PixelBufferRef(PixelBufferRef&& o) noexcept : buf(o.buf) { o.buf = nullptr; }
    PixelBufferRef& operator=(PixelBufferRef o) noexcept { std::swap(buf, o.buf); return *this; }
    ~PixelBufferRef() { if (buf) buf->release(); }

    PixelBuffer* get() const { return buf; }
    PixelBuffer* operator->() const { return buf; }
    explicit operator bool() const { return buf != nullptr; }

private:
    PixelBuffer* buf = nullptr;
};
