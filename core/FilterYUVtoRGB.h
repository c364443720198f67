#pragma once
#include "core/FilterBase.h"

// Converts packed 4:2:2 YUV (two pixels per RGBA texel, left half of a
// GL_TEXTURE_2D as wide as the picture) into RGB over the whole bound target.
// One per pixel-format code: 70 YUY2 and 80 UYVY with the BT.601 matrix, 90
// HDYC (UYVY order) with the BT.709 matrix.
class FilterYUVtoRGB : public FilterBase
{
public:
    explicit FilterYUVtoRGB(int pixelFormat); // needs a current context

    // True for the codes this filter exists for (70, 80, 90).
    static bool handles(int pixelFormat);

    void activate();
    void draw();
    void deactivate();

    int pixelFormat() const { return code; }

    float width = 0;     // frame width in pixels
    GLuint texture = 0;  // the packed texture

private:
    int code;
};
