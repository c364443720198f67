/*
 * Draws a picture held as separate Y, U and V textures, converting it to RGB in the fragment
 * shader. draw() takes over the caller's placement, derives the conversion from the planes' bit
 * depth, range and matrix, and hands both to the shader as uniforms. It binds and releases its own
 * program, so a caller with another program bound must bind that again afterwards.
 */
#include "core/FilterDrawYUV.h"

#include <cmath>

FilterDrawYUV::Conversion FilterDrawYUV::conversion(int bitDepth, bool fullRange, bool bt709)
{
    // Depths outside 8..16 are converted as 8 bits.
    const int depth = bitDepth < 8 || bitDepth > 16 ? 8 : bitDepth;
    const double top = std::ldexp(1.0, depth) - 1; // largest sample
    const double unit = std::ldexp(1.0, depth - 8); // one 8-bit step
    const double kr = bt709 ? 0.2126 : 0.299;
    const double kb = bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    // Limited-range luma runs from 16 to 235 in 8-bit steps. At 10 bits unit is 4, so black is 64
    // and white 940: (940 - 64) / 876 gives 1.
    const double yOffset = fullRange ? 0 : 16 * unit / top;
    const double cOffset = 128 * unit / top;
    const double yScale = fullRange ? 1 : top / (219 * unit);
    const double cScale = fullRange ? 1 : top / (224 * unit);
    Conversion c;
    c.offset = QVector3D(float(yOffset), float(cOffset), float(cOffset));
    // With BT.601 in limited range the V factor is 255/224 * 1.402, about 1.596.
    c.r = QVector3D(float(yScale), 0.0f, float(cScale * 2 * (1 - kr)));
    // Green follows from luma being kr*R + kg*G + kb*B, hence the division by kg and the negative
    // signs.
    c.g = QVector3D(float(yScale), float(-cScale * 2 * (1 - kb) * kb / kg), float(-cScale * 2 * (1 - kr) * kr / kg));
    c.b = QVector3D(float(yScale), float(cScale * 2 * (1 - kb)), 0.0f);
    return c;
}

FilterDrawYUV::FilterDrawYUV(bool plain)
    : FilterPlaced(plain ? QStringLiteral(":/GL/SHADERS/drawyuvplain.frag") : QStringLiteral(":/GL/SHADERS/drawyuv.frag"))
{
    locY = program.uniformLocation("ytexture");
    locU = program.uniformLocation("utexture");
    locV = program.uniformLocation("vtexture");
    locMask = program.uniformLocation("mask");
    locUsemask = program.uniformLocation("usemask");
    locChroma = program.uniformLocation("chromasize");
    locScale = program.uniformLocation("samplescale");
    locOffset = program.uniformLocation("offset");
    locR = program.uniformLocation("rrow");
    locG = program.uniformLocation("grow");
    locB = program.uniformLocation("brow");
}

void FilterDrawYUV::draw(const FilterPlaced& args, const YUVTextures& planes, bool usemask, GLuint mask,
                         GLint sampling, GLsizei vertexCount)
{
    takePlacedArgs(args);
    bindProgram();
    setPlacedUniforms();
    const Conversion c = conversion(planes.bitDepth, planes.fullRange, planes.bt709);
    // Deeper samples come as 16-bit words: 0..1 of 65535 back to 0..1 of the depth.
    const float scale = planes.bitDepth > 8 ? float(65535.0 / (std::ldexp(1.0, planes.bitDepth) - 1)) : 1.0f;
    // At 10 bits this is 65535/1023, about 64.06, which brings the stored word 1023 back to 1.
    program.setUniformValue(locScale, scale);
    program.setUniformValue(locOffset, c.offset);
    program.setUniformValue(locR, c.r);
    program.setUniformValue(locG, c.g);
    program.setUniformValue(locB, c.b);
    program.setUniformValue(locChroma, QVector2D(float(planes.chromaWidth), float(planes.chromaHeight)));
    program.setUniformValue(locY, 0);
    // Units 2 and 3, because unit 1 is kept for the mask.
    program.setUniformValue(locU, 2);
    program.setUniformValue(locV, 3);
    // The location is -1 when the linked shader has no such uniform; the mask is then neither set
    // nor bound, whatever the caller passed.
    if (locUsemask >= 0) {
        program.setUniformValue(locMask, 1);
        program.setUniformValue(locUsemask, usemask);
    }
    // Clamped to the edge: a border of zeros would tint the edges green.
    bindTexture(2, GL_TEXTURE_RECTANGLE, planes.planes[1], GL_CLAMP_TO_EDGE, sampling);
    bindTexture(3, GL_TEXTURE_RECTANGLE, planes.planes[2], GL_CLAMP_TO_EDGE, sampling);
    if (usemask && locUsemask >= 0)
        bindTexture(1, GL_TEXTURE_RECTANGLE, mask, GL_CLAMP_TO_BORDER, GL_NEAREST);
    bindTexture(0, GL_TEXTURE_RECTANGLE, planes.planes[0], GL_CLAMP_TO_EDGE, sampling);
    glDrawArrays(GL_QUADS, 0, vertexCount);
    releaseProgram();
}
