/*
 * Draws one texture over the bound target; activate, draw and deactivate run in that order.
 */
#include "core/FilterBW.h"

FilterBW::FilterBW() : FilterBase(passThroughVertexSource, QStringLiteral(":/GL/SHADERS/bw.frag"))
{}

void FilterBW::activate()
{
    bindProgram();
    program.setUniformValue("texture", 0);
}

void FilterBW::draw()
{
    program.setAttributeArray(posAttr, wholeTarget, 2);
    // Positions below 0 wrap under GL_REPEAT: -0.25 samples at 0.75.
    bindTexture(0, GL_TEXTURE_2D, texture, GL_REPEAT, GL_LINEAR);
    glDrawArrays(GL_QUADS, 0, 4);
}

void FilterBW::deactivate()
{
    releaseProgram();
}
