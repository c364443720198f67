#pragma once
#include "core/FilterPlaced.h"

// One blended frame of a mask transition from textureA to textureB. The mask's
// red channel says how early each pixel changes over.
class FilterDrawTransition : public FilterPlaced
{
public:
    FilterDrawTransition(); // needs a current context; reads the work size

    void activate();
    void draw(unsigned frame);
    void deactivate();

    GLuint textureA = 0;
    GLuint textureB = 0;
    GLuint maskTexture = 0;
    float progress = 0.0f; // 0 at the start, 1 at the end

private:
    int locA = -1, locB = -1, locMask = -1, locTransition = -1;
};
