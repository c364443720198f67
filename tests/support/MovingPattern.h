#pragma once
#include <cstdint>

// Moving test pictures (BGRA, top row first) for video encoder tests and
// benchmarks: a diagonal colour ramp that drifts, with three solid blocks
// that move a few pixels per picture. Picture `index` is always the same.
// Header-only so that the benchmarks can draw it too.
namespace MovingPattern {

inline uint8_t ramp(int v)
{
    v &= 511;
    return uint8_t(v < 256 ? v : 511 - v);
}

inline void draw(uint8_t* bgra, int stride, int width, int height, int index)
{
    for (int y = 0; y < height; ++y) {
        uint8_t* p = bgra + y * stride;
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = ramp(x * 2 + index * 3);
            p[1] = ramp(y * 2 + index * 2);
            p[2] = ramp(x + y + index * 5);
            p[3] = 255;
        }
    }
    struct Block { int vx, vy; uint8_t b, g, r; };
    static const Block blocks[3] = {{5, 0, 255, 255, 255}, {0, 3, 20, 200, 40}, {4, 4, 200, 30, 220}};
    const int size = height / 5;
    for (int i = 0; i < 3; ++i) {
        const Block& k = blocks[i];
        const int spanX = width - size, spanY = height - size;
        const int x0 = (i * width / 3 + k.vx * index) % spanX;
        const int y0 = (i * height / 4 + k.vy * index) % spanY;
        for (int y = y0; y < y0 + size; ++y) {
            uint8_t* p = bgra + y * stride + x0 * 4;
            for (int x = 0; x < size; ++x, p += 4) {
                p[0] = k.b;
                p[1] = k.g;
                p[2] = k.r;
            }
        }
    }
}

}
