/*
 * Draws a rectangle texture into the lower-left corner of the target, with the quad kept in a
 * vertex buffer. The constructor records the attribute setup in a vertex array object, which
 * activate() binds along with the program. setPicture() and draw() then work on that bound
 * program, until deactivate() unbinds both.
 */
#include "core/FilterDrawSimple.h"

static const char* const simpleVertexSource =
    "#version 120\n"
    "attribute vec2 posAttr;\n"
    "varying vec2 col;\n"
    "void main() {\n"
    "    col = posAttr;\n"
    "    gl_Position = vec4(posAttr - vec2(1.0, 1.0), 0.0, 1.0);\n"
    "}\n";

FilterDrawSimple::FilterDrawSimple()
    : FilterBase(simpleVertexSource, QStringLiteral(":/GL/SHADERS/drawsimple.frag"))
{
    // Uniforms stay with the program, so the work size holds until setPicture() replaces it.
    const QSize ws = engineWorkSize();
    program.bind();
    program.setUniformValue("width", GLfloat(ws.width()));
    program.setUniformValue("height", GLfloat(ws.height()));
    program.release();

    vao.create();
    // The attribute setup below is recorded in the bound vao, so activate() need not repeat it.
    QOpenGLVertexArrayObject::Binder binder(&vao);
    vbo.create();
    vbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
    vbo.bind();
    vbo.allocate(unitSquare, sizeof(unitSquare));
    program.enableAttributeArray(posAttr);
    program.setAttributeBuffer(posAttr, GL_FLOAT, 0, 2);
    vbo.release();
}

void FilterDrawSimple::activate()
{
    ensureFunctions();
    program.bind();
    program.setUniformValue("texture", 0);
    vao.bind();
}

void FilterDrawSimple::setPicture(int w, int h, bool topFirst)
{
    program.setUniformValue("width", GLfloat(w));
    program.setUniformValue("height", GLfloat(h));
    program.setUniformValue("topFirst", GLfloat(topFirst ? 1 : 0));
}

void FilterDrawSimple::draw(unsigned, int w, int h)
{
    // The vertex shader moves corner (1, 1) to the clip-space centre, so the quad fills a quarter
    // of the viewport. For 320x180 the viewport is 640x360 and the quad covers pixels 0..320 by
    // 0..180. The viewport is left at this size.
    glViewport(0, 0, 2 * w, 2 * h);
    bindTexture(0, GL_TEXTURE_RECTANGLE, texture, GL_CLAMP_TO_BORDER, GL_LINEAR);
    glDrawArrays(GL_QUADS, 0, 4);
}

void FilterDrawSimple::deactivate()
{
    // Unbound, so that passes with client-side vertex arrays work after it.
    vao.release();
    program.release();
}
