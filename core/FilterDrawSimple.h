#pragma once
#include "core/FilterBase.h"

#include <QOpenGLBuffer>
#include <QOpenGLVertexArrayObject>

// Plain copy of a work-size picture into the bottom-left w x h pixels of the
// bound target (the previews).
class FilterDrawSimple : public FilterBase
{
public:
    FilterDrawSimple(); // needs a current context; reads the work size

    void activate();
    // Between activate and draw: the texture is a picture of its own size,
    // not the work size, and may be stored top row first. Kept until changed.
    void setPicture(int w, int h, bool topFirst);
    void draw(unsigned frame, int w, int h);
    void deactivate();

    GLuint texture = 0;

private:
    QOpenGLVertexArrayObject vao;
    QOpenGLBuffer vbo{QOpenGLBuffer::VertexBuffer};
};
