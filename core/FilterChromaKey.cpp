/*
 * Draws one textured quad through the chroma-key shader, with the keying settings read from the
 * params object. Uniform locations are looked up once in the constructor. activate() binds the
 * program and must come first, since draw() sets uniforms on the bound program; the public fields
 * are read afresh at each draw, and deactivate() ends the run.
 */
#include "core/FilterChromaKey.h"
#include "core/ChromaParams.h"

#include <QVector2D>

FilterChromaKey::FilterChromaKey()
    : FilterBase(passThroughVertexSource, QStringLiteral(":/GL/SHADERS/chroma.frag"))
{
    locWidth = program.uniformLocation("width");
    locHeight = program.uniformLocation("height");
    locForce = program.uniformLocation("uni_original_force");
    locSmooth = program.uniformLocation("uni_Smooth");
    locSumSmooth = program.uniformLocation("uni_SumSmooth");
    locBkg = program.uniformLocation("bkg");
    locBkgSize = program.uniformLocation("bkgsize");
    locTexture = program.uniformLocation("texture");
}

void FilterChromaKey::activate()
{
    bindProgram();
    program.setUniformValue(locTexture, 0);
}

void FilterChromaKey::draw(unsigned)
{
    program.setUniformValue(locWidth, width);
    program.setUniformValue(locHeight, height);
    // params is read without a null test, so it must be set before the draw, as must vertices.
    program.setUniformValue(locForce, params->originalForce);
    program.setUniformValue(locSmooth, params->smooth.load());
    program.setUniformValue(locSumSmooth, params->sumSmooth.load());
    program.setAttributeArray(posAttr, vertices, 2);
    bindTexture(0, GL_TEXTURE_RECTANGLE, texture, GL_CLAMP_TO_BORDER, GL_LINEAR);
    // A texture name of 0 means no background: unit 1 and both background uniforms then keep their
    // earlier state.
    if (params->bkgTexture) {
        bindTexture(1, GL_TEXTURE_RECTANGLE, params->bkgTexture, GL_CLAMP_TO_BORDER, GL_NEAREST);
        program.setUniformValue(locBkg, 1);
        program.setUniformValue(locBkgSize, QVector2D(params->bkgWidth, params->bkgHeight));
    }
    glDrawArrays(GL_QUADS, 0, 4);
}

void FilterChromaKey::deactivate()
{
    releaseProgram();
}
