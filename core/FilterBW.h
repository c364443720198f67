#pragma once
#include "core/FilterBase.h"

// A GL_TEXTURE_2D copy pass over the whole bound target, sampled at the
// vertex position's coordinates with GL_REPEAT. It does not change colours.
class FilterBW : public FilterBase
{
public:
    FilterBW(); // needs a current context

    void activate();
    void draw();
    void deactivate();

    GLuint texture = 0;

private:
};
