#include "core/FilterDrawTexture.h"

#include <cmath>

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

bool FilterDrawTexture::texelPerPixel(const QMatrix4x4& m, const QMatrix4x4& c, int width, int height, bool vflip,
                                      const int viewport[4])
{
    // Only scaling and shifting in x and y, with w left at 1.
    if (m(0, 1) != 0 || m(1, 0) != 0 || m(3, 0) != 0 || m(3, 1) != 0 || m(3, 3) != 1 || c(0, 1) != 0
        || c(1, 0) != 0 || c(3, 0) != 0 || c(3, 1) != 0 || c(3, 3) != 1)
        return false;
    if (viewport[2] <= 0 || viewport[3] <= 0 || width <= 0 || height <= 0)
        return false;
    // One axis: target pixel s = v0 + (mScale * u + mShift + 1) * vSize / 2 and
    // texel t = (cScale * u + cShift) * size, for u along the quad.
    auto axis = [](double mScale, double mShift, double v0, double vSize, double cScale, double cShift,
                   double size, bool flip) {
        const double pixelsPerUnit = mScale * vSize / 2;
        double texelsPerUnit = cScale * size, texelShift = cShift * size;
        if (flip) {
            texelsPerUnit = -texelsPerUnit;
            texelShift = size - texelShift;
        }
        if (pixelsPerUnit == 0 || std::abs(std::abs(texelsPerUnit / pixelsPerUnit) - 1) > 1e-5)
            return false;
        // The texel at target pixel 0: whole when pixel centres meet texel centres.
        const double u0 = -(v0 + (mShift + 1) * vSize / 2) / pixelsPerUnit;
        const double t0 = texelsPerUnit * u0 + texelShift;
        return std::abs(t0 - std::round(t0)) < 1e-3;
    };
    return axis(m(0, 0), m(0, 3), viewport[0], viewport[2], c(0, 0), c(0, 3), width, false)
           && axis(m(1, 1), m(1, 3), viewport[1], viewport[3], c(1, 1), c(1, 3), height, vflip);
}

void FilterDrawTexture::draw(unsigned)
{
    GLint sampling = nearest ? GL_NEAREST : GL_LINEAR;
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
    // Software GL samples one texel for nearest, four for linear: a picture
    // laid 1:1 on the pixels (logo, lower third, ribbon) reads the same either way.
    if (!nearest) {
        static const QMatrix4x4 unit;
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        if (texelPerPixel(matrix ? *matrix : unit, cropmatrix ? *cropmatrix : unit, width, height, vflip,
                          viewport))
            sampling = GL_NEAREST;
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
