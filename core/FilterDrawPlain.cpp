/*
 * Draws a placed picture in a single self-contained call, using another pass's placement and its
 * own smaller shader.
 */
#include "core/FilterDrawPlain.h"

FilterDrawPlain::FilterDrawPlain() : FilterPlaced(QStringLiteral(":/GL/SHADERS/drawplain.frag"))
{
    locTexture = program.uniformLocation("texture");
}

void FilterDrawPlain::draw(const FilterPlaced& args, GLuint texture, GLint sampling, GLsizei vertexCount)
{
    // Copied first, because setPlacedUniforms() reads this object's own fields.
    takePlacedArgs(args);
    bindProgram();
    program.setUniformValue(locTexture, 0);
    setPlacedUniforms();
    bindTexture(0, GL_TEXTURE_RECTANGLE, texture, GL_CLAMP_TO_BORDER, sampling);
    glDrawArrays(GL_QUADS, 0, vertexCount);
    releaseProgram();
}
