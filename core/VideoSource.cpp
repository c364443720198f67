#include "core/VideoSource.h"
#include "core/EffectChromaKey.h"
#include "core/FilterSet.h"
#include "core/FilterYUVtoRGB.h"

#include <QDebug>
#include <QJsonValue>
#include <QMutexLocker>
#include <QOpenGLBuffer>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLTexture>
#include <cstring>
#include <libyuv/convert_argb.h>

VideoSource::VideoSource()
{
    qDebug() << "VIDEO SOURCE CONSTRUCTOR:" << static_cast<void*>(this) << bufferSize;
}

VideoSource::~VideoSource() = default;

void VideoSource::beforeDraw()
{
    qDebug() << "NOT IMPLEMENTED BEFORE DRAW";
}

void VideoSource::afterDraw() {}

void VideoSource::shutdown()
{
    qDebug() << "VIDEOSOURCE SHUTDOWN:" << useCount.load();
}

void VideoSource::play_pause() {}
void VideoSource::play() {}
void VideoSource::pause() {}

void VideoSource::setPersistentInfo(QString type, QString name, QVariant info)
{
    QJsonObject o;
    o["type"] = type;
    o["name"] = name;
    o["ainfo"] = QJsonValue::fromVariant(info);
    persistentInfo = o;
}

// ---- CPU frames -----------------------------------------------------------

void VideoSource::pushVideoData(int format, bool flip, char* data, int w, int h, int size)
{
    if (size <= 0 || !data)
        return;
    QMutexLocker lock(&bufferLock);
    if (!buffer) {
        vflip = flip;
        ownBuffer.reset(new char[size_t(size)]);
        buffer = ownBuffer.get();
        bufferCapacity = size;
        width = w;
        height = h;
        bufferSize = size;
        pixelFormat = format;
        detect_pixel_format();
    }
    const bool resized = w != width || h != height;
    if (resized)
        qDebug() << "CHANGE SIZE" << w << h;
    if (size > bufferCapacity) {
        qDebug() << "RELOCATE";
        ownBuffer.reset(new char[size_t(size)]);
        buffer = ownBuffer.get();
        bufferCapacity = size;
        bufferSize = size;
    }
    if (resized) {
        bufferSize = size;
        width = w;
        height = h;
        needsGLAlloc = true;
    }
    memcpy(buffer, data, size_t(size));
}

QSize VideoSource::pictureSize()
{
    QMutexLocker lock(&bufferLock);
    return QSize(width, height);
}

void VideoSource::detect_pixel_format()
{
    glType = GL_UNSIGNED_BYTE;
    switch (pixelFormat) {
    case 10: glFormat = GL_RGB; break;
    case 11: glFormat = GL_BGR; break;
    case 20: glFormat = GL_RGBA; break;
    case 21:
    case 30: glFormat = GL_BGRA; break;
    case 70: qDebug() << "YUY2"; glFormat = GL_RGBA; break;
    case 80: qDebug() << "UYVU"; glFormat = GL_RGBA; break;
    case 90: qDebug() << "HDYC"; glFormat = GL_RGBA; break;
    default: qDebug() << "COLORSPACE UNKNOWN"; break;
    }
}

// ---- drawing ----------------------------------------------------------------

// Bytes one frame of `format` needs; 0 for a code that cannot be uploaded.
static qint64 frameBytes(int format, int w, int h)
{
    switch (format) {
    case 10:
    case 11: return qint64(w) * h * 3;
    case 20:
    case 21:
    case 30: return qint64(w) * h * 4;
    case 70:
    case 80:
    case 90: return qint64(w / 2) * h * 4;
    default: return 0;
    }
}

bool VideoSource::uploadable() const
{
    if (pixelFormat == 60)
        return true;
    if (FilterYUVtoRGB::handles(pixelFormat) && !yuvFilter)
        return false;
    const qint64 need = frameBytes(pixelFormat, width, height);
    return need > 0 && need <= bufferSize;
}

bool VideoSource::draw(unsigned frame, int* w, int* h)
{
    if (!glReady) {
        initializeOpenGLFunctions();
        glReady = true;
    }
    QMutexLocker lock(&bufferLock);
    if (bufferSize == 0)
        return false;
    if (needsGLAlloc) {
        needsGLAlloc = false;
        allocGLObjects();
        uploadCount = 0;
    }
    if (frame == lastFrame && uploadCount > 0) {
        *w = width;
        *h = height;
        return lastResult;
    }
    lastFrame = frame;

    bool result = false;
    if (!uploadable()) {
        // A frame without a way onto the GPU is skipped, not drawn half-made.
        if (!unconvertibleLogged)
            qDebug() << "NO CONVERTER FOR PIXEL FORMAT" << pixelFormat << width << height << bufferSize;
        unconvertibleLogged = true;
    } else if (pixelFormat >= 61) {
        result = drawPackedYUV();
    } else if (pixelFormat != 60) {
        result = drawRGB();
    }
    ++uploadCount;
    lastResult = result;
    *w = width;
    *h = height;
    return result;
}

void VideoSource::allocGLObjects()
{
    qDebug() << "ALLOC GL OBJECTS";
    // Objects of an earlier size are freed, whether or not they were used.
    if (rgbTexture || yuvFramebuffer || packedTexture || unpackBuffers[0])
        freeGLObjects();
    FilterSet* filters = FilterSet::current();
    yuvFilter = filters ? filters->yuvFilter(pixelFormat) : nullptr;

    if (pixelFormat >= 60) {
        yuvFramebuffer.reset(new QOpenGLFramebufferObject(width, height, GL_TEXTURE_RECTANGLE));
        texture = yuvFramebuffer->texture();
    } else {
        // Storage in the byte order of the uploads: RGBA for code 20, BGRA
        // for the rest (the 3-byte codes are widened to BGRA on the CPU).
        rgbTexture.reset(new QOpenGLTexture(QOpenGLTexture::TargetRectangle));
        rgbTexture->setFormat(QOpenGLTexture::RGBAFormat);
        rgbTexture->setSize(width, height);
        rgbTexture->allocateStorage(pixelFormat == 20 ? QOpenGLTexture::RGBA : QOpenGLTexture::BGRA,
                                    QOpenGLTexture::UInt8);
        texture = rgbTexture->textureId();
    }
    if (pixelFormat <= 60)
        return;
    for (auto& b : unpackBuffers) {
        b.reset(new QOpenGLBuffer(QOpenGLBuffer::PixelUnpackBuffer));
        b->setUsagePattern(QOpenGLBuffer::StreamDraw);
        b->create();
        b->bind();
        b->allocate(bufferSize);
        b->release();
    }
    packedTexture.reset(new QOpenGLTexture(QOpenGLTexture::Target2D));
    packedTexture->setFormat(QOpenGLTexture::RGBA8_UNorm);
    packedTexture->setSize(width, height);
    packedTexture->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
}

void VideoSource::releaseGLObjects()
{
    freeGLObjects();
    chromaEffect.reset();
    needsGLAlloc = true;
}

void VideoSource::freeGLObjects()
{
    qDebug() << "FREE GL OBJECTS";
    if (rgbTexture) {
        qDebug() << "free rgb";
        rgbTexture.reset();
    }
    yuvFramebuffer.reset();
    for (auto& b : unpackBuffers)
        b.reset();
    packedTexture.reset();
    texture = 0;
}

bool VideoSource::drawRGB()
{
    const void* pixels = buffer;
    QOpenGLTexture::PixelFormat format = QOpenGLTexture::BGRA;
    if (pixelFormat == 10 || pixelFormat == 11) {
        converted.resize(size_t(width) * size_t(height) * 4);
        auto* src = reinterpret_cast<const uint8_t*>(buffer);
        if (pixelFormat == 10) // bytes R, G, B
            libyuv::RAWToARGB(src, width * 3, converted.data(), width * 4, width, height);
        else // bytes B, G, R
            libyuv::RGB24ToARGB(src, width * 3, converted.data(), width * 4, width, height);
        pixels = converted.data();
    } else if (pixelFormat == 20) {
        format = QOpenGLTexture::RGBA;
    }
    QOpenGLPixelTransferOptions options;
    options.setAlignment(4);
    rgbTexture->setData(format, QOpenGLTexture::UInt8, pixels, &options);
    return true;
}

bool VideoSource::drawPackedYUV()
{
    const qint64 n = uploadCount;
    // The frame copied at the previous draw is converted now: one frame of
    // latency lets the copy into one buffer overlap the transfer from the other.
    if (n > 0) {
        QOpenGLBuffer* filled = unpackBuffers[n % 2].get();
        packedTexture->bind();
        filled->bind();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 2, height, glFormat, GL_UNSIGNED_BYTE, nullptr);
        filled->release();
        packedTexture->release();

        yuvFramebuffer->bind();
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        yuvFilter->activate();
        yuvFilter->width = float(width);
        yuvFilter->texture = packedTexture->textureId();
        yuvFilter->draw();
        yuvFilter->deactivate();
        yuvFramebuffer->release();
    }
    QOpenGLBuffer* next = unpackBuffers[(n + 1) % 2].get();
    next->bind();
    if (void* p = next->map(QOpenGLBuffer::WriteOnly)) {
        memcpy(p, buffer, size_t(std::min(bufferSize, next->size())));
        next->unmap();
    }
    next->release();
    return n > 0;
}

// ---- chroma key -----------------------------------------------------------

void VideoSource::apply_render_filters(unsigned frame)
{
    int w = 0, h = 0;
    {
        QMutexLocker lock(&bufferLock);
        w = width;
        h = height;
    }
    applyChroma(frame, w, h);
}

void VideoSource::applyChroma(unsigned frame, int w, int h)
{
    if (!texture)
        return;
    if (!chromaEffect) {
        FilterSet* filters = FilterSet::current();
        if (!filters) {
            outputTexture = texture;
            return;
        }
        chromaEffect.reset(new EffectChromaKey(filters->chromaFilter.get()));
    }
    chromaEffect->inputTexture = texture;
    chromaEffect->apply(frame, &chroma, w, h, vflip);
    outputTexture = chromaEffect->outputTexture;
}

void VideoSource::drawForMix(unsigned frame)
{
    int w = 0, h = 0;
    const bool drawn = draw(frame, &w, &h) && w > 0 && h > 0;
    drawnWidth = drawn ? w : 0;
    drawnHeight = drawn ? h : 0;
    // Fixed by the first frame pushed, which any picture drawn comes after.
    drawnFlip = drawn && vflip;
    if (chroma.enabled && drawn)
        applyChroma(frame, w, h);
    else
        outputTexture = texture;
}
