#pragma once
#include "core/FilterBase.h"

// Converts an RGB GL_TEXTURE_2D of width x height into the Y, U and V planes
// of I420 stacked in one single-channel target of width x 1.5 height (the
// value is in the red channel). The caller binds the target and sets the
// viewport to it.
class FilterRGBtoI420 : public FilterBase
{
public:
    FilterRGBtoI420(); // needs a current context

    void activate();
    void draw();
    void deactivate();

    GLuint texture = 0;
    float width = 0;
    float height = 0;

private:
};
