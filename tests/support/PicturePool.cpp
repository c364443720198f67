/*
 * Lends out pictures drawn by MovingPattern, reusing a buffer of the right size once the pool
 * alone holds it.
 */
#include "tests/support/PicturePool.h"
#include "tests/support/MovingPattern.h"

PixelBuffer* PicturePool::next(int width, int height, int index)
{
    PixelBuffer* picture = nullptr;
    // A count of 1 is the pool's own reference; a higher one means a consumer may still read the
    // pixels.
    for (const PixelBufferRef& b : buffers)
        if (b->refCount() == 1 && b->width() == width && b->height() == height) {
            picture = b.get();
            break;
        }
    if (!picture) {
        buffers.push_back(PixelBufferRef::adopt(PixelBuffer::create(width, height)));
        picture = buffers.back().get();
    }
    picture->lock();
    MovingPattern::draw(picture->baseAddress(), picture->bytesPerRow(), width, height, index);
    picture->unlock();
    return picture;
}
