#pragma once
#include <cstddef>
#include <cstdint>

namespace zvrtc {

// One decoded I420 picture of the guest as the pipeline hands it over: the
// three planes with their strides and the bytes each plane may be read from.
struct CallVideoFrame
{
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int strideY = 0;
    int strideU = 0;
    int strideV = 0;
    // Readable bytes from each plane pointer on.
    size_t sizeY = 0;
    size_t sizeU = 0;
    size_t sizeV = 0;
    int width = 0;
    int height = 0;
    // Clockwise quarter turns the picture needs: 0, 90, 180 or 270.
    int rotation = 0;
};

}
