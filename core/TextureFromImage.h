#pragma once
#include <QImage>

class QOpenGLTexture;

// Makes a rectangle texture of the image's size holding the picture (needs a
// current context; the caller owns the texture). Without `mirror` the image's
// first row is texture row 0, the bottom in GL coordinates. The texture is
// stored in BGRA order: updates in place upload QImage::Format_ARGB32 bytes
// as GL_BGRA, which software GL copies without swizzling.
QOpenGLTexture* createTextureFromImage(const QImage& image, bool mirror);
