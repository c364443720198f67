#pragma once
#include "platform/PixelBuffer.h"

#include <vector>

// Hands out moving test pictures (MovingPattern) the way the compositor hands
// out its output buffers: a picture is borrowed until the next call, and a
// buffer that a consumer still holds (an encoder's reference) is never drawn
// over; the pool grows instead.
class PicturePool
{
public:
    // Picture `index` of the pattern at width x height.
    PixelBuffer* next(int width, int height, int index);
    int size() const { return int(buffers.size()); }

private:
    std::vector<PixelBufferRef> buffers;
};
