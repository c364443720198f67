/*
 * Converts composed pictures to YUV planes and lets several encoders share one result. claim finds
 * or makes the Entry of a picture and counts the holder; planes converts on first need and hands
 * out the frame; dropping the claim lowers the count. The cache's lock guards the entries, user
 * counts and pools, while an entry's convertLock covers the slow conversion, so other pictures can
 * be claimed meanwhile. convert takes lock with convertLock held, so code holding lock must not
 * wait for a convertLock.
 */
#include "output/YuvConversionCache.h"

#include <libyuv/convert_from_argb.h>

#include <algorithm>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
}

namespace {
constexpr int kAlign = 32;
// Sizes in use at once: the live stream, the recording and one change.
constexpr size_t kMaxPools = 3;
}

// The result shared by the claims on one picture. key is only compared, never followed, and holds
// no reference: a buffer can be used again for a later picture, which is why id must match too.
struct YuvConversionCache::Entry
{
    PixelBuffer* key = nullptr;
    uint64_t id = 0;
    int format = 0;
    int width = 0;
    int height = 0;
    int users = 0; // guarded by the cache's lock
    std::mutex convertLock;
    bool done = false;
    AVFramePtr frame;
};

// Reusable plane buffers for one format and size.
struct YuvConversionCache::Pool
{
    int format = 0;
    int width = 0;
    int height = 0;
    int size = 0;
    AVBufferPool* pool = nullptr;
    // Buffers still out are freed when they come back.
    ~Pool() { av_buffer_pool_uninit(&pool); }
};

YuvConversionCache& YuvConversionCache::instance()
{
    static YuvConversionCache cache;
    return cache;
}

YuvConversionCache::YuvConversionCache() = default;
YuvConversionCache::~YuvConversionCache() = default;

YuvConversionCache::Claim YuvConversionCache::claim(PixelBuffer* buffer, uint64_t pictureId, int format)
{
    Claim c;
    if (!buffer)
        return c;
    std::lock_guard<std::mutex> l(lock);
    std::shared_ptr<Entry> found;
    if (pictureId != 0)
        for (const auto& e : entries)
            if (e->key == buffer && e->id == pictureId && e->format == format && e->width == buffer->width()
                && e->height == buffer->height())
                found = e;
    if (!found) {
        // A new picture: nobody asks for the unheld older ones any more.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const std::shared_ptr<Entry>& e) { return e->users == 0; }),
                      entries.end());
        found = std::make_shared<Entry>();
        found->key = buffer;
        found->id = pictureId;
        found->format = format;
        found->width = buffer->width();
        found->height = buffer->height();
        entries.push_back(found);
        // A picture without an id can never be found again, so it is not kept as the latest and
        // goes with its last claim.
        latest = pictureId != 0 ? found : nullptr;
    }
    // Counted under the same lock as the search, so a release on another thread cannot remove the
    // entry in between.
    ++found->users;
    c.cache = this;
    c.entry = std::move(found);
    c.buffer = PixelBufferRef(buffer);
    return c;
}

void YuvConversionCache::release(const std::shared_ptr<Entry>& e)
{
    std::lock_guard<std::mutex> l(lock);
    // The latest picture stays findable for an encoder that comes after
    // the others have let go of it.
    if (--e->users == 0 && e != latest)
        entries.erase(std::remove(entries.begin(), entries.end(), e), entries.end());
}

// Runs with the entry's convertLock held. On failure it returns early and leaves e.frame null.
void YuvConversionCache::convert(Entry& e, PixelBuffer* buffer)
{
    const auto fmt = AVPixelFormat(e.format);
    AVBufferRef* data = nullptr;
    {
        std::lock_guard<std::mutex> l(lock);
        auto it = std::find_if(pools.begin(), pools.end(), [&](const std::unique_ptr<Pool>& p) {
            return p->format == e.format && p->width == e.width && p->height == e.height;
        });
        if (it == pools.end()) {
            const int size = av_image_get_buffer_size(fmt, e.width, e.height, kAlign);
            if (size <= 0)
                return;
            // The pool made first gives way. Frames still using its buffers stay valid, as FFmpeg
            // frees a closed pool only after its last buffer is back.
            if (pools.size() >= kMaxPools)
                pools.erase(pools.begin());
            auto p = std::make_unique<Pool>();
            p->format = e.format;
            p->width = e.width;
            p->height = e.height;
            p->size = size;
            p->pool = av_buffer_pool_init(size_t(size), av_buffer_allocz);
            if (!p->pool)
                return;
            pools.push_back(std::move(p));
            it = pools.end() - 1;
        }
        data = av_buffer_pool_get((*it)->pool);
        if (data)
            ++made;
    }
    if (!data)
        return;
    AVFramePtr f(av_frame_alloc());
    if (!f) {
        av_buffer_unref(&data);
        return;
    }
    f->format = e.format;
    f->width = e.width;
    f->height = e.height;
    // From here the frame owns the buffer, and freeing the frame returns it to the pool. Before
    // this point a failure has to unref data itself, as above.
    f->buf[0] = data;
    av_image_fill_arrays(f->data, f->linesize, data->data, fmt, e.width, e.height, kAlign);
    buffer->lock();
    // libyuv names ARGB after the 32-bit word; on a little-endian machine the bytes lie in memory
    // as B, G, R, A. Every format other than NV12 is written as three-plane I420.
    if (fmt == AV_PIX_FMT_NV12)
        libyuv::ARGBToNV12(buffer->baseAddress(), buffer->bytesPerRow(), f->data[0], f->linesize[0], f->data[1],
                           f->linesize[1], e.width, e.height);
    else
        libyuv::ARGBToI420(buffer->baseAddress(), buffer->bytesPerRow(), f->data[0], f->linesize[0], f->data[1],
                           f->linesize[1], f->data[2], f->linesize[2], e.width, e.height);
    buffer->unlock();
    e.frame = std::move(f);
}

uint64_t YuvConversionCache::conversions() const
{
    std::lock_guard<std::mutex> l(lock);
    return made;
}

int YuvConversionCache::heldPictures() const
{
    std::lock_guard<std::mutex> l(lock);
    return int(std::count_if(entries.begin(), entries.end(),
                             [](const std::shared_ptr<Entry>& e) { return e->users > 0; }));
}

// ---- Claim -------------------------------------------------------------------

YuvConversionCache::Claim::Claim(Claim&& o) noexcept
    : cache(o.cache), entry(std::move(o.entry)), buffer(std::move(o.buffer))
{
    o.cache = nullptr;
}

YuvConversionCache::Claim& YuvConversionCache::Claim::operator=(Claim&& o) noexcept
{
    if (this != &o) {
        // The hold this claim already has must be given back before its members are overwritten,
        // or its user count would never fall.
        drop();
        cache = o.cache;
        entry = std::move(o.entry);
        buffer = std::move(o.buffer);
        o.cache = nullptr;
    }
    return *this;
}

YuvConversionCache::Claim::~Claim()
{
    drop();
}

void YuvConversionCache::Claim::drop()
{
    buffer = PixelBufferRef();
    // release needs the entry, so it comes before the reset. Clearing both members afterwards
    // makes a second drop harmless.
    if (cache && entry)
        cache->release(entry);
    entry.reset();
    cache = nullptr;
}

int YuvConversionCache::Claim::width() const
{
    return entry ? entry->width : 0;
}

int YuvConversionCache::Claim::height() const
{
    return entry ? entry->height : 0;
}

const AVFrame* YuvConversionCache::Claim::planes()
{
    if (!entry)
        return nullptr;
    {
        // A second encoder waits here while the first converts, then finds done set and takes the
        // same frame. done is set after a failure as well, so later calls get null without another
        // attempt.
        std::lock_guard<std::mutex> l(entry->convertLock);
        if (!entry->done && buffer) {
            cache->convert(*entry, buffer.get());
            entry->done = true;
        }
    }
    // Back to the compositor's pool as early as possible.
    buffer = PixelBufferRef();
    return entry->frame.get();
}
