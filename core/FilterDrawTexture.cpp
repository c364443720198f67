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
    vertexCount = 4;
    nearest = false;
    planes = nullptr;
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
    const GLint sampling = nearest ? GL_NEAREST : GL_LINEAR;
    if (planes && yuv.isValid()) {
        const bool simple = !usemask && (!colormatrix || colormatrix->isIdentity()) && yuvPlain.isValid();
        // Planes carry no alpha: unmasked at full opacity every pixel is
        // opaque, so blending would only read the target to weigh it by 0.
        const bool unblended = !usemask && opacity >= 1.0f && glIsEnabled(GL_BLEND);
        if (unblended)
            glDisable(GL_BLEND);
        (simple ? yuvPlain : yuv).draw(*this, *planes, usemask, mask, sampling, vertexCount);
        if (unblended)
            glEnable(GL_BLEND);
        bindProgram(); // callers keep this filter activated
        return;
    }
    // Most passes use no mask, colour matrix or black filter; software GL
    // would still pay for them in every pixel of the general shader.
    if (!usemask && !blackfilter && (!colormatrix || colormatrix->isIdentity()) && plain.isValid()) {
        plain.draw(*this, texture, sampling, vertexCount);
        bindProgram(); // callers keep this filter activated
        return;
    }
    setPlacedUniforms();
    program.setUniformValue(locBlackfilter, blackfilter);
    bindTexture(0, GL_TEXTURE_RECTANGLE, texture, GL_CLAMP_TO_BORDER, sampling);
    program.setUniformValue(locUsemask, usemask);
    if (usemask)
        bindTexture(1, GL_TEXTURE_RECTANGLE, mask, GL_CLAMP_TO_BORDER, GL_NEAREST);
    glDrawArrays(GL_QUADS, 0, vertexCount);
}
