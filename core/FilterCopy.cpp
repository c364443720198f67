/*
 * Both public copies run through one private draw(), which binds the program, sets its uniforms,
 * draws the unit square and releases the program. A call therefore needs no activation around it.
 * The target and viewport must already be set, because targetSize only picks the sampling here.
 */
#include "core/FilterCopy.h"

FilterCopy::FilterCopy() : FilterBase(passThroughVertexSource, QStringLiteral(":/GL/SHADERS/copy.frag"))
{
    locSize = program.uniformLocation("size");
    locVflip = program.uniformLocation("vflip");
    locTexture = program.uniformLocation("texture");
    locOverclear = program.uniformLocation("overclear");
}

void FilterCopy::copy(GLuint texture, QSize textureSize, QSize targetSize, bool vflip)
{
    draw(texture, textureSize, targetSize, vflip, false);
}

void FilterCopy::copyOverClear(GLuint texture, QSize textureSize, QSize targetSize)
{
    draw(texture, textureSize, targetSize, false, true);
}

void FilterCopy::draw(GLuint texture, QSize textureSize, QSize targetSize, bool vflip, bool overClear)
{
    bindProgram();
    // Nothing later in this method enables blending again, so callers must not count on it
    // afterwards.
    if (overClear)
        glDisable(GL_BLEND);
    program.setUniformValue(locTexture, 0);
    program.setUniformValue(locSize, QSizeF(textureSize));
    program.setUniformValue(locVflip, vflip);
    program.setUniformValue(locOverclear, overClear);
    program.setAttributeArray(posAttr, unitSquare, 2);
    // A 1920x1080 texture on a 1920x1080 target samples nearest; on 960x540 it samples linearly.
    bindTexture(0, GL_TEXTURE_RECTANGLE, texture, GL_CLAMP_TO_BORDER,
                textureSize == targetSize ? GL_NEAREST : GL_LINEAR);
    glDrawArrays(GL_QUADS, 0, 4);
    releaseProgram();
}
