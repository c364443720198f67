#include "core/FilterCopy.h"

FilterCopy::FilterCopy() : FilterBase(passThroughVertexSource, QStringLiteral(":/GL/SHADERS/copy.frag"))
{
    locSize = program.uniformLocation("size");
    locVflip = program.uniformLocation("vflip");
    locTexture = program.uniformLocation("texture");
}

void FilterCopy::copy(GLuint texture, QSize textureSize, QSize targetSize, bool vflip)
{
    bindProgram();
    program.setUniformValue(locTexture, 0);
    program.setUniformValue(locSize, QSizeF(textureSize));
    program.setUniformValue(locVflip, vflip);
    program.setAttributeArray(posAttr, unitSquare, 2);
    bindTexture(0, GL_TEXTURE_RECTANGLE, texture, GL_CLAMP_TO_BORDER,
                textureSize == targetSize ? GL_NEAREST : GL_LINEAR);
    glDrawArrays(GL_QUADS, 0, 4);
    releaseProgram();
}
