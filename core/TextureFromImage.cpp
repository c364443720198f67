#include "core/TextureFromImage.h"

#include <QOpenGLPixelTransferOptions>
#include <QOpenGLTexture>

QOpenGLTexture* createTextureFromImage(const QImage& image, bool mirror)
{
    if (image.isNull())
        return nullptr;
    // ARGB32 is B, G, R, A in memory: the byte order of the texture storage
    // that unsized GL_RGBA with GL_BGRA data gives on Mesa.
    QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    if (mirror)
        pixels = pixels.mirrored(false, true);

    auto* texture = new QOpenGLTexture(QOpenGLTexture::TargetRectangle);
    texture->setFormat(QOpenGLTexture::RGBAFormat);
    texture->setSize(pixels.width(), pixels.height());
    texture->allocateStorage(QOpenGLTexture::BGRA, QOpenGLTexture::UInt8);
    QOpenGLPixelTransferOptions options;
    options.setAlignment(4);
    options.setRowLength(pixels.bytesPerLine() / 4);
    texture->setData(QOpenGLTexture::BGRA, QOpenGLTexture::UInt8, pixels.constBits(), &options);
    return texture;
}
