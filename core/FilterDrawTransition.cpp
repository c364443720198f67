/*
 * Blends two pictures through a mask texture on a placed quad. activate() binds the program, fixes
 * the sampler units and resets the placement, so callers set placement fields after it and before
 * draw().
 */
#include "core/FilterDrawTransition.h"

FilterDrawTransition::FilterDrawTransition()
    : FilterPlaced(QStringLiteral(":/GL/SHADERS/transition.frag"))
{
    locA = program.uniformLocation("texture_a");
    locB = program.uniformLocation("texture_b");
    locMask = program.uniformLocation("transitionMask");
    locTransition = program.uniformLocation("transition");
}

void FilterDrawTransition::activate()
{
    bindProgram();
    program.setUniformValue(locA, 0);
    program.setUniformValue(locB, 1);
    program.setUniformValue(locMask, 2);
    // Leaves vertices, the three textures and progress alone; these keep their values from the
    // previous run.
    resetPlacedArgs();
}

void FilterDrawTransition::draw(unsigned)
{
    setPlacedUniforms();
    program.setUniformValue(locTransition, progress);
    bindTexture(0, GL_TEXTURE_RECTANGLE, textureA, GL_CLAMP_TO_BORDER, GL_LINEAR);
    bindTexture(1, GL_TEXTURE_RECTANGLE, textureB, GL_CLAMP_TO_BORDER, GL_LINEAR);
    bindTexture(2, GL_TEXTURE_RECTANGLE, maskTexture, GL_CLAMP_TO_BORDER, GL_LINEAR);
    glDrawArrays(GL_QUADS, 0, 4);
}

void FilterDrawTransition::deactivate()
{
    releaseProgram();
}
