#pragma once
#include <QOpenGLFunctions>
#include <cstdint>
#include <memory>

// A picture as a decoder made it: three planes of YUV samples, the chroma
// planes as wide and high as the picture or half of it. Samples of more
// than 8 bits sit in the low bits of 16-bit words in the machine's order.
// `owner` keeps the planes' memory alive (the decoded frame itself), so a
// producer hands its pictures over without copying them.
struct VideoPlanes
{
    int width = 0;
    int height = 0;
    int chromaWidth = 0;
    int chromaHeight = 0;
    int bitDepth = 8;
    bool fullRange = false;
    bool bt709 = false; // BT.601 otherwise
    const uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0}; // bytes per row
    std::shared_ptr<const void> owner;

    bool valid() const
    {
        return owner && width > 0 && height > 0 && chromaWidth > 0 && chromaHeight > 0 && bitDepth >= 8
               && bitDepth <= 16 && data[0] && data[1] && data[2];
    }
};

// The same picture on the GPU: one single-channel rectangle texture a
// plane, which the YUV drawing pass samples.
struct YUVTextures
{
    GLuint planes[3] = {0, 0, 0};
    int chromaWidth = 0;
    int chromaHeight = 0;
    int bitDepth = 8;
    bool fullRange = false;
    bool bt709 = false;
};
