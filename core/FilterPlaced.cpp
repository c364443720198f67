/*
 * Holds the argument handling that the placed passes have in common. A pass either fills its own
 * fields after resetPlacedArgs() or copies another pass's with takePlacedArgs().
 * setPlacedUniforms() then sends them to the program, which must be bound by that point.
 */
#include "core/FilterPlaced.h"

FilterPlaced::FilterPlaced(const QString& fragmentResource)
    : FilterBase(placedVertexSource, fragmentResource)
{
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
    // Read once here: a later change of the work size does not reach a filter that already exists.
    const QSize ws = engineWorkSize();
    wswidth = ws.width();
    wsheight = ws.height();
}

void FilterPlaced::resetPlacedArgs()
{
    // vertices is not reset, so the pointer from the previous draw stays in place.
    vflip = false;
    hflip = false;
    opacity = 1.0f;
    width = wswidth;
    height = wsheight;
    colormatrix = nullptr;
    matrix = nullptr;
    cropmatrix = nullptr;
}

void FilterPlaced::takePlacedArgs(const FilterPlaced& o)
{
    vertices = o.vertices;
    vflip = o.vflip;
    hflip = o.hflip;
    opacity = o.opacity;
    width = o.width;
    height = o.height;
    // Only the pointers are copied, so the caller's matrices must live until the uniforms are set.
    colormatrix = o.colormatrix;
    matrix = o.matrix;
    cropmatrix = o.cropmatrix;
    // The mask is addressed in the caller's work pixels.
    wswidth = o.wswidth;
    wsheight = o.wsheight;
}

void FilterPlaced::setPlacedUniforms()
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
    // The array is read from client memory when the quad is drawn, so vertices must stay valid
    // until then.
    program.setAttributeArray(posAttr, vertices, 2);
}
