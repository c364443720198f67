#include "core/PictureLayer.h"
#include "core/TextureFromImage.h"

#include <QDebug>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLTexture>

PictureLayer::PictureLayer(QSize size)
    : workSize(size)
{
}

PictureLayer::~PictureLayer()
{
    stopLoading();
}

void PictureLayer::load(LatestJobThread::Job job)
{
    loader.post(std::move(job));
}

void PictureLayer::cancelLoad()
{
    loader.cancel();
}

void PictureLayer::stopLoading()
{
    loader.stop();
}

bool PictureLayer::waitForPicture(int timeoutMs)
{
    return loader.waitIdle(timeoutMs);
}

// Without an alpha channel a picture is opaque; with one, only a new picture
// is scanned (an animated one's frames are not).
static bool opaquePicture(const QImage& picture, bool scan)
{
    if (!picture.hasAlphaChannel())
        return true;
    if (!scan)
        return false;
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}

void PictureLayer::beforeDraw(unsigned long long time)
{
    QMutexLocker lock(&mutex);
    if (!shown())
        return;
    QImage picture;
    bool remake = false;
    if (needsUpload) {
        remake = true;
        needsUpload = false;
        picture = animated ? gif.getNextFrame(time) : image;
    } else if (animated && texture) {
        picture = gif.getNextFrame(time); // null until the next frame is due
    }
    // The picture is a shared copy: the GUI may replace the layer's own meanwhile.
    lock.unlock();

    if (remake)
        remakeTexture(picture);
    else if (!picture.isNull())
        refillTexture(picture);
}

void PictureLayer::remakeTexture(const QImage& picture)
{
    texture.reset();
    textureId = 0;
    opaque = false;
    if (picture.isNull()) {
        qDebug() << "LAYER HAS NO PICTURE: NO TEXTURE";
        return;
    }
    texture.reset(createTextureFromImage(picture, false));
    textureId = texture->textureId();
    opaque = opaquePicture(picture, true);
}

void PictureLayer::refillTexture(const QImage& frame)
{
    // A frame of another size (a different file) cannot go into this storage.
    if (frame.width() != texture->width() || frame.height() != texture->height()) {
        remakeTexture(frame);
        return;
    }
    const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
    QOpenGLPixelTransferOptions options;
    options.setAlignment(4);
    options.setRowLength(rgba.bytesPerLine() / 4);
    texture->setData(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8, rgba.constBits(), &options);
    opaque = opaquePicture(frame, false);
}
