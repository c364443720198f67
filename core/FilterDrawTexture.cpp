#include "core/FilterDrawTexture.h"

FilterDrawTexture::FilterDrawTexture() : FilterPlaced(QStringLiteral(":/GL/SHADERS/drawbymask.frag"))
{
    locUsemask = program.uniformLocation("usemask");
    locBlackfilter = program.uniformLocation("blackfilter");
    locTexture = program.uniformLocation("texture");
    locMask = program.uniformLocation("mask");
}

void FilterDrawTexture::activate()
{
    bindProgram();
    program.setUniformValue(locTexture, 0);
    program.setUniformValue(locMask, 1);
    reset_args();
    activated = true;
}

void FilterDrawTexture::deactivate()
{
    releaseProgram();
    activated = false;
}

void FilterDrawTexture::reset_args()
{
    resetPlacedArgs();
    usemask = false;
    blackfilter = false;
}

void FilterDrawTexture::ensure_activated()
{
    if (activated)
        reset_args();
    else
        activate();
}

void FilterDrawTexture::draw(unsigned)
{
    setPlacedUniforms();
    program.setUniformValue(locBlackfilter, blackfilter);
    bindTexture(0, GL_TEXTURE_RECTANGLE, texture, GL_CLAMP_TO_BORDER, GL_LINEAR);
    program.setUniformValue(locUsemask, usemask);
    if (usemask)
        bindTexture(1, GL_TEXTURE_RECTANGLE, mask, GL_CLAMP_TO_BORDER, GL_NEAREST);
    glDrawArrays(GL_QUADS, 0, 4);
}
