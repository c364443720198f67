/*
 * Unpacks a packed YUV texture into RGB over the whole target. The constructor fixes byte order
 * and colour matrix for one pixel code, and these stay in the program. activate(), draw() and
 * deactivate() then run in that order, with width and texture set before the draw.
 */
#include "core/FilterYUVtoRGB.h"

#include <QVector3D>

static const char* const yuvVertexSource =
    "#version 120\n"
    "attribute vec2 posAttr;\n"
    "varying vec2 v;\n"
    "void main() {\n"
    "    v = posAttr * 0.5 + vec2(0.5, 0.5);\n"
    "    gl_Position = vec4(posAttr, 0.0, 1.0);\n"
    "}\n";

bool FilterYUVtoRGB::handles(int pixelFormat)
{
    return pixelFormat == 70 || pixelFormat == 80 || pixelFormat == 90;
}

FilterYUVtoRGB::FilterYUVtoRGB(int pixelFormat)
    : FilterBase(yuvVertexSource, QStringLiteral(":/GL/SHADERS/yuvtorgb.frag")), code(pixelFormat)
{
    // Bound because uniforms are set on the current program.
    program.bind();
    program.setUniformValue("uyvy", code != 70);
    if (code == 90) { // BT.709
        // Each row weighs Y, U and V for one colour: red takes nothing from U, blue nothing from
        // V.
        program.setUniformValue("c1", QVector3D(1.164f, 0.000f, 1.787f));
        program.setUniformValue("c2", QVector3D(1.164f, -0.213f, -0.531f));
        program.setUniformValue("c3", QVector3D(1.164f, 2.112f, 0.000f));
    } else { // BT.601
        program.setUniformValue("c1", QVector3D(1.164f, 0.000f, 1.596f));
        program.setUniformValue("c2", QVector3D(1.164f, -0.391f, -0.813f));
        program.setUniformValue("c3", QVector3D(1.164f, 2.018f, 0.000f));
    }
    program.release();
}

void FilterYUVtoRGB::activate()
{
    bindProgram();
    program.setUniformValue("texture", 0);
}

void FilterYUVtoRGB::draw()
{
    program.setUniformValue("width", width);
    program.setAttributeArray(posAttr, wholeTarget, 2);
    // Nearest, because a texel packs separate samples of two pixels and filtering would mix them
    // with the neighbouring pair's.
    bindTexture(0, GL_TEXTURE_2D, texture, GL_CLAMP_TO_EDGE, GL_NEAREST);
    glDrawArrays(GL_QUADS, 0, 4);
}

void FilterYUVtoRGB::deactivate()
{
    releaseProgram();
}
