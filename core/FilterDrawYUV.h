#pragma once
#include "core/FilterPlaced.h"
#include "core/VideoPlanes.h"

#include <QVector2D>
#include <QVector3D>

// The drawing filter's pass for a picture kept as YUV planes ("drawyuv"):
// the placement, crop, colour matrix, opacity, flip and mask of the general
// pass, converting to RGB as it samples. Converting here costs almost
// nothing on software GL, where a pass of its own costs a whole picture.
class FilterDrawYUV : public FilterPlaced
{
public:
    // What the shader does with samples scaled to 0..1 of their bit depth:
    // subtract `offset`, then R, G, B are the dot products with the rows.
    struct Conversion
    {
        QVector3D offset;
        QVector3D r;
        QVector3D g;
        QVector3D b;
    };
    static Conversion conversion(int bitDepth, bool fullRange, bool bt709);

    // `plain`: the variant without mask and colour matrix, which ignores them.
    explicit FilterDrawYUV(bool plain = false); // needs a current context; reads the work size

    // Draws `vertexCount` corners with the placement of `args`, binding and
    // releasing its own program. `mask` is used when `usemask` is set.
    void draw(const FilterPlaced& args, const YUVTextures& planes, bool usemask, GLuint mask, GLint sampling,
              GLsizei vertexCount);

private:
    int locY = -1, locU = -1, locV = -1, locMask = -1, locUsemask = -1, locChroma = -1, locScale = -1;
    int locOffset = -1, locR = -1, locG = -1, locB = -1;
};
