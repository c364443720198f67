#include "core/FilterDrawTexture.h"

FilterDrawTexture::FilterDrawTexture()
    : FilterBase(placedVertexSource, QStringLiteral(":/GL/SHADERS/drawbymask.frag"))
{
    posAttr = program.attributeLocation("posAttr");
    locVflip = program.uniformLocation("vflip");
    locHflip = program.uniformLocation("hflip");
    locColormatrix = program.uniformLocation("colormatrix");
    locMatrix = program.uniformLocation("matrix");
    locCropmatrix = program.uniformLocation("cropmatrix");
    locOpacity = program.uniformLocation("opacity");
    locUsemask = program.uniformLocation("usemask");
    locBlackfilter = program.uniformLocation("blackfilter");
    locWidth = program.uniformLocation("width");
    locHeight = program.uniformLocation("height");
    locWswidth = program.uniformLocation("wswidth");
    locWsheight = program.uniformLocation("wsheight");
    locTexture = program.uniformLocation("texture");
    locMask = program.uniformLocation("mask");
    const QSize ws = engineWorkSize();
    wswidth = ws.width();
    wsheight = ws.height();
}

void FilterDrawTexture::activate()
{
    ensureFunctions();
    program.bind();
    program.setUniformValue(locTexture, 0);
    program.setUniformValue(locMask, 1);
    reset_args();
    program.enableAttributeArray(posAttr);
    activated = true;
}

void FilterDrawTexture::deactivate()
{
    program.disableAttributeArray(posAttr);
    program.release();
    activated = false;
}

void FilterDrawTexture::reset_args()
{
    vflip = false;
    hflip = false;
    opacity = 1.0f;
    width = wswidth;
    height = wsheight;
    colormatrix = nullptr;
    matrix = nullptr;
    cropmatrix = nullptr;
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
    program.setUniformValue(locBlackfilter, blackfilter);
    program.setAttributeArray(posAttr, vertices, 2);

    bindTexture(0, GL_TEXTURE_RECTANGLE, texture, GL_CLAMP_TO_BORDER, GL_LINEAR);
    program.setUniformValue(locUsemask, usemask);
    if (usemask)
        bindTexture(1, GL_TEXTURE_RECTANGLE, mask, GL_CLAMP_TO_BORDER, GL_NEAREST);
    glDrawArrays(GL_QUADS, 0, 4);
}
