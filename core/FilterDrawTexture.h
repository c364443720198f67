#pragma once
#include "core/FilterDrawPlain.h"
#include "core/FilterDrawYUV.h"
#include "core/FilterPlaced.h"

// The general textured-quad pass ("drawbymask"): masks, colour matrices,
// opacity, flips and the black-is-transparent filter. Callers set the fields
// after ensure_activated() and then draw().
class FilterDrawTexture : public FilterPlaced
{
public:
    FilterDrawTexture(); // needs a current context; reads the work size

    void activate();
    void deactivate();
    void reset_args();
    void ensure_activated();
    void draw(unsigned frame);

    // Whether the quad puts each texel on one target pixel, centre on centre
    // (placement and crop only scale by one and shift by whole pixels), so
    // that nearest sampling reads what linear sampling would. `viewport` is
    // GL's (x, y, width, height) for the target.
    static bool texelPerPixel(const QMatrix4x4& matrix, const QMatrix4x4& crop, int width, int height, bool vflip,
                              const int viewport[4]);

    GLuint texture = 0;
    bool usemask = false;
    bool blackfilter = false;
    GLuint mask = 0; // sampled at the output position in work pixels
    GLsizei vertexCount = 4; // corners in `vertices`: one quad, or several
    bool nearest = false;    // for pictures drawn 1:1, where it is exact and cheaper
    // Set for a picture kept as YUV planes: drawn from them instead of `texture`.
    const YUVTextures* planes = nullptr;
    bool activated = false;

private:
    FilterDrawPlain plain;
    FilterDrawYUV yuv;
    FilterDrawYUV yuvPlain{true};
    int locUsemask = -1, locBlackfilter = -1, locTexture = -1, locMask = -1;
};
