/*
 * Draws the whole target through the I420 shader; width and height are sent with each draw, so
 * they may change between draws without another activate().
 */
#include "core/FilterRGBtoI420.h"

FilterRGBtoI420::FilterRGBtoI420()
    : FilterBase(shaderSource(QStringLiteral(":/GL/SHADERS/rgbtoi420.vert")),
                 QStringLiteral(":/GL/SHADERS/rgbtoi420.frag"))
{}

void FilterRGBtoI420::activate()
{
    bindProgram();
    program.setUniformValue("texture", 0);
}

void FilterRGBtoI420::draw()
{
    program.setUniformValue("width", width);
    program.setUniformValue("height", height);
    program.setAttributeArray(posAttr, wholeTarget, 2);
    bindTexture(0, GL_TEXTURE_2D, texture, GL_CLAMP_TO_EDGE, GL_LINEAR);
    glDrawArrays(GL_QUADS, 0, 4);
}

void FilterRGBtoI420::deactivate()
{
    releaseProgram();
}
