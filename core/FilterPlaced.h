#pragma once
#include "core/FilterBase.h"

#include <QMatrix4x4>

// What the placed passes (the drawing filter and the transition) share: the
// vertex stage with placement and crop matrices, and the arguments that go
// with it. Null matrices stand for the identity.
class FilterPlaced : public FilterBase
{
public:
    const GLfloat* vertices = nullptr;
    bool vflip = false;
    bool hflip = false; // handed to the shader, which ignores it
    float opacity = 1.0f;
    int width = 0;  // picture size in pixels: the texture-coordinate scale
    int height = 0;
    QMatrix4x4* colormatrix = nullptr;
    QMatrix4x4* matrix = nullptr;
    QMatrix4x4* cropmatrix = nullptr;
    int wswidth = 0; // work size, read at construction
    int wsheight = 0;

protected:
    explicit FilterPlaced(const QString& fragmentResource); // needs a current context

    // Back to no flip, opacity 1, the work size and identity matrices.
    void resetPlacedArgs();
    // Sets the shared uniforms from the fields and points "posAttr" at `vertices`.
    void setPlacedUniforms();
    // The arguments of another placed pass (vertices, flips, opacity, size, matrices).
    void takePlacedArgs(const FilterPlaced& other);


private:
    const QMatrix4x4 identity;
    int locVflip = -1, locHflip = -1, locColormatrix = -1, locMatrix = -1, locCropmatrix = -1;
    int locOpacity = -1, locWidth = -1, locHeight = -1, locWswidth = -1, locWsheight = -1;
};
