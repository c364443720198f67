#pragma once
#include "core/FilterBase.h"

struct ChromaParams;

// The green-screen pass ("chroma.frag"), shared by every source's
// EffectChromaKey. Arguments are set before each draw.
class FilterChromaKey : public FilterBase
{
public:
    FilterChromaKey(); // needs a current context

    void activate();
    void draw(unsigned frame);
    void deactivate();

    GLuint texture = 0;
    const GLfloat* vertices = nullptr;
    int width = 0;
    int height = 0;
    ChromaParams* params = nullptr;

private:
    int locWidth = -1, locHeight = -1, locForce = -1, locSmooth = -1, locSumSmooth = -1;
    int locBkg = -1, locBkgSize = -1, locTexture = -1;
};
