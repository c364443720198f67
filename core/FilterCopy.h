#pragma once
#include "core/FilterBase.h"

#include <QSize>

// Copies a whole rectangle texture onto the whole bound target (viewport by
// the compositor's convention), optionally mirrored top to bottom. A copy at
// the picture's own size samples the nearest texel: on software GL that is
// less than half the cost of filtering, and exact at 1:1.
class FilterCopy : public FilterBase
{
public:
    FilterCopy(); // needs a current context

    void copy(GLuint texture, QSize textureSize, QSize targetSize, bool vflip);
    // With blending off, what the blended pass would leave on a target
    // cleared to transparent black: the target needs no clear, and on
    // software GL an unblended nearest copy is several times cheaper.
    void copyOverClear(GLuint texture, QSize textureSize, QSize targetSize);

private:
    void draw(GLuint texture, QSize textureSize, QSize targetSize, bool vflip, bool overClear);

    int locSize = -1, locVflip = -1, locTexture = -1, locOverclear = -1;
};
