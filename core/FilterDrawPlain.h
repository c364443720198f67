#pragma once
#include "core/FilterPlaced.h"

// The drawing filter's pass for a picture without mask, colour matrix or
// black filter ("drawplain"). Software GL runs both sides of the general
// shader's branches, so leaving them out makes these passes markedly cheaper.
class FilterDrawPlain : public FilterPlaced
{
public:
    FilterDrawPlain(); // needs a current context; reads the work size

    // Draws `vertexCount` corners with the placement of `args`, binding and
    // releasing its own program.
    void draw(const FilterPlaced& args, GLuint texture, GLint sampling, GLsizei vertexCount);

private:
    int locTexture = -1;
};
