#pragma once
#include "platform/FFmpegHandles.h"
#include "platform/PixelBuffer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// BGRA -> YUV for the encoders, once per picture: the live stream and the
// recording at the same size are handed the same buffer for the same tick,
// and the second encoder takes the planes the first one made. A picture is
// known by its buffer, the tick it was composed for and the plane layout;
// a picture id of 0 is never shared. The planes come from a pool.
class YuvConversionCache
{
    struct Entry;

public:
    // One encoder's hold on a picture from the feeding thread until it has
    // its planes; keeps the BGRA buffer until then.
    class Claim
    {
    public:
        Claim() = default;
        Claim(Claim&& o) noexcept;
        Claim& operator=(Claim&& o) noexcept;
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        explicit operator bool() const { return bool(entry); }
        int width() const;
        int height() const;
        // The converted planes (made here when no other claim has made them
        // yet), null when no memory could be had. The BGRA buffer goes back
        // at once; the frame stays valid while the claim lives.
        const AVFrame* planes();

    private:
        friend class YuvConversionCache;
        void drop();
        YuvConversionCache* cache = nullptr;
        std::shared_ptr<Entry> entry;
        PixelBufferRef buffer;
    };

    static YuvConversionCache& instance();

    YuvConversionCache();
    ~YuvConversionCache();
    YuvConversionCache(const YuvConversionCache&) = delete;
    YuvConversionCache& operator=(const YuvConversionCache&) = delete;

    // format: AV_PIX_FMT_YUV420P or AV_PIX_FMT_NV12. Call while the buffer
    // is held (as the compositor's borrowed picture is during its tick).
    Claim claim(PixelBuffer* buffer, uint64_t pictureId, int format);

    // Conversions made since construction (what sharing saves shows here).
    uint64_t conversions() const;
    // Pictures some encoder still holds a claim on.
    int heldPictures() const;

private:
    void convert(Entry& e, PixelBuffer* buffer);
    void release(const std::shared_ptr<Entry>& e);

    struct Pool;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<Entry>> entries;
    std::shared_ptr<Entry> latest;
    std::vector<std::unique_ptr<Pool>> pools;
    uint64_t made = 0;
};
