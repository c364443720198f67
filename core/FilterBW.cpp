#include "core/FilterBW.h"

static const char* const bwVertexSource =
    "#version 120\n"
    "attribute vec2 posAttr;\n"
    "varying vec2 col;\n"
    "void main() {\n"
    "    col = posAttr;\n"
    "    gl_Position = vec4(posAttr, 0.0, 1.0);\n"
    "}\n";

static const GLfloat corners[8] = {-1, 1, -1, -1, 1, -1, 1, 1};

FilterBW::FilterBW() : FilterBase(bwVertexSource, QStringLiteral(":/GL/SHADERS/bw.frag"))
{
    posAttr = program.attributeLocation("posAttr");
}

void FilterBW::activate()
{
    ensureFunctions();
    program.bind();
    program.setUniformValue("texture", 0);
    program.enableAttributeArray(posAttr);
}

void FilterBW::draw()
{
    program.setAttributeArray(posAttr, corners, 2);
    bindTexture(0, GL_TEXTURE_2D, texture, GL_REPEAT, GL_LINEAR);
    glDrawArrays(GL_QUADS, 0, 4);
}

void FilterBW::deactivate()
{
    program.disableAttributeArray(posAttr);
    program.release();
}
