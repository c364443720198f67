#pragma once
#include "core/FilterBase.h"

#include <QMatrix4x4>

// One blended frame of a mask transition from textureA to textureB. The mask's
// red channel says how early each pixel changes over.
class FilterDrawTransition : public FilterBase
{
public:
    FilterDrawTransition(); // needs a current context; reads the work size

    void activate();
    void draw(unsigned frame);
    void deactivate();

    GLuint textureA = 0;
    GLuint textureB = 0;
    GLuint maskTexture = 0;
    const GLfloat* vertices = nullptr;
    bool vflip = false;
    bool hflip = false;
    float opacity = 1.0f;
    int width = 0;
    int height = 0;
    float progress = 0.0f;
    QMatrix4x4* colormatrix = nullptr;
    QMatrix4x4* matrix = nullptr;
    QMatrix4x4* cropmatrix = nullptr;
    int wswidth = 0;
    int wsheight = 0;

private:
    const QMatrix4x4 identity;
    int posAttr = -1;
    int locA = -1, locB = -1, locMask = -1, locTransition = -1, locVflip = -1, locHflip = -1;
    int locColormatrix = -1, locMatrix = -1, locCropmatrix = -1, locOpacity = -1;
    int locWidth = -1, locHeight = -1, locWswidth = -1, locWsheight = -1;
};
