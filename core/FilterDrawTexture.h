#pragma once
#include "core/FilterBase.h"

#include <QMatrix4x4>

// The general textured-quad pass ("drawbymask"): masks, colour matrices,
// opacity, flips and the black-is-transparent filter. Callers set the fields
// after ensure_activated() and then draw().
class FilterDrawTexture : public FilterBase
{
public:
    FilterDrawTexture(); // needs a current context; reads the work size

    void activate();
    void deactivate();
    void reset_args();
    void ensure_activated();
    void draw(unsigned frame);

    GLuint texture = 0;
    const GLfloat* vertices = nullptr;
    bool vflip = false;
    bool hflip = false;
    float opacity = 1.0f;
    int width = 0;
    int height = 0;
    QMatrix4x4* colormatrix = nullptr;
    QMatrix4x4* matrix = nullptr;
    QMatrix4x4* cropmatrix = nullptr;
    bool usemask = false;
    bool blackfilter = false;
    GLuint mask = 0;
    int wswidth = 0;
    int wsheight = 0;
    bool activated = false;

private:
    const QMatrix4x4 identity;
    int posAttr = -1;
    int locVflip = -1, locHflip = -1, locColormatrix = -1, locMatrix = -1, locCropmatrix = -1;
    int locOpacity = -1, locUsemask = -1, locBlackfilter = -1, locWidth = -1, locHeight = -1;
    int locWswidth = -1, locWsheight = -1, locTexture = -1, locMask = -1;
};
