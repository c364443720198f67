#include "core/FilterDrawTransition.h"

FilterDrawTransition::FilterDrawTransition()
    : FilterBase(placedVertexSource, QStringLiteral(":/GL/SHADERS/transition.frag"))
{
    posAttr = program.attributeLocation("posAttr");
    locA = program.uniformLocation("texture_a");
    locB = program.uniformLocation("texture_b");
    locMask = program.uniformLocation("transitionMask");
    locTransition = program.uniformLocation("transition");
    locVflip = program.uniformLocation("vflip");
    locHflip = program.uniformLocation("hflip");
    locColormatrix = program.uniformLocation("colormatrix");
    locMatrix = program.uniformLocation("matrix");
    locCropmatrix = program.uniformLocation("cropmatrix");
    locOpacity = program.uniformLocation("opacity");
    locWidth = program.uniformLocation("width");
    locHeight = program.uniformLocation("height");
    locWswidth = program.uniformLocation("wswidth");
    locWsheight = program.uniformLocation("wsheight");
    const QSize ws = engineWorkSize();
    wswidth = ws.width();
    wsheight = ws.height();
}

void FilterDrawTransition::activate()
{
    ensureFunctions();
    program.bind();
    program.setUniformValue(locMatrix, identity);
    program.setUniformValue(locCropmatrix, identity);
    program.setUniformValue(locA, 0);
    program.setUniformValue(locB, 1);
    program.setUniformValue(locMask, 2);
    vflip = false;
    hflip = false;
    opacity = 1.0f;
    width = wswidth;
    height = wsheight;
    colormatrix = nullptr;
    matrix = nullptr;
    cropmatrix = nullptr;
    program.enableAttributeArray(posAttr);
}

void FilterDrawTransition::draw(unsigned)
{
    program.setUniformValue(locColormatrix, colormatrix ? *colormatrix : identity);
    program.setUniformValue(locMatrix, matrix ? *matrix : identity);
    program.setUniformValue(locCropmatrix, cropmatrix ? *cropmatrix : identity);
    program.setUniformValue(locVflip, vflip);
    program.setUniformValue(locHflip, hflip);
    program.setUniformValue(locOpacity, opacity);
    program.setUniformValue(locWidth, width);
    program.setUniformValue(locHeight, height);
    program.setUniformValue(locWswidth, wswidth);
    program.setUniformValue(locWsheight, wsheight);
    program.setUniformValue(locTransition, progress);
    program.setAttributeArray(posAttr, vertices, 2);
    bindTexture(0, GL_TEXTURE_RECTANGLE, textureA, GL_CLAMP_TO_BORDER, GL_LINEAR);
    bindTexture(1, GL_TEXTURE_RECTANGLE, textureB, GL_CLAMP_TO_BORDER, GL_LINEAR);
    bindTexture(2, GL_TEXTURE_RECTANGLE, maskTexture, GL_CLAMP_TO_BORDER, GL_LINEAR);
    glDrawArrays(GL_QUADS, 0, 4);
}

void FilterDrawTransition::deactivate()
{
    program.disableAttributeArray(posAttr);
    program.release();
}
