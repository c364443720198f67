/*
 * Takes pictures from producer threads and turns the newest one into GL textures when an output
 * frame is drawn. A push stores packed bytes or YUV planes under bufferLock and may set
 * needsGLAlloc, but leaves GL itself alone; draw then reallocates and uploads under the same lock.
 * Packed bytes end in `texture`, directly or through a YUV filter, while planes keep their own
 * textures and become RGB on demand. drawForMix calls draw first, then keys the result or passes
 * it on, and records it for the slots.
 */
#include "core/VideoSource.h"
#include "core/EffectChromaKey.h"
#include "core/FilterDrawYUV.h"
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

// Defined here because the unique_ptr members can be deleted only where the types the header
// forward-declares are complete.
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
    // A change from planes to bytes hands waiting planes back and makes the next draw free the
    // plane textures.
    if (planar) {
        planar = false;
        planes = VideoPlanes();
        needsGLAlloc = true;
    }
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
    // The block grows but is kept for smaller frames: after a 1280x720 BGRA frame of 3,686,400
    // bytes, a 640x360 one of 921,600 reuses it. bufferSize then drops to 921,600, the number
    // uploadable judges by.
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
        // This is a producer's thread, so replacing the GL objects is left to the next draw.
        needsGLAlloc = true;
    }
    memcpy(buffer, data, size_t(size));
}

QSize VideoSource::pictureSize()
{
    // One lock for both numbers, so the width of one picture is not paired with the height of
    // another.
    QMutexLocker lock(&bufferLock);
    return QSize(width, height);
}

// There is no queue: a picture not yet uploaded is replaced by the new one. The old owner is
// released while bufferLock is held, so its deleter must not call back into this source; the lock
// is not recursive.
void VideoSource::pushVideoPlanes(VideoPlanes picture)
{
    if (!picture.valid())
        return;
    QMutexLocker lock(&bufferLock);
    if (!planar) {
        // Rows come top first, as the BGRA pictures of the same producers.
        if (!buffer)
            vflip = true;
        planar = true;
        needsGLAlloc = true;
    }
    // A new size needs no needsGLAlloc here, because drawPlanes compares its textures with the
    // planes and remakes those that differ.
    if (picture.width != width || picture.height != height) {
        qDebug() << "CHANGE SIZE" << picture.width << picture.height;
        width = picture.width;
        height = picture.height;
    }
    // The picture before goes back to its producer here.
    planes = std::move(picture);
}

// glFormat serves drawPackedYUV; drawRGB picks its format from pixelFormat. The YUV codes use
// GL_RGBA so that four raw bytes travel unchanged in one texel. An unknown code leaves glFormat as
// it was.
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
    // Four bytes hold two pixels: 1280x720 needs 640 * 720 * 4 = 1,843,200 bytes.
    case 70:
    case 80:
    case 90: return qint64(w / 2) * h * 4;
    default: return 0;
    }
}

bool VideoSource::uploadable() const
{
    // Code 60 takes neither upload path in draw, which returns false for it without the log line.
    if (pixelFormat == 60)
        return true;
    if (FilterYUVtoRGB::handles(pixelFormat) && !yuvFilter)
        return false;
    // drawRGB would read past the end of a buffer shorter than the picture. The zero test keeps
    // out unknown codes and empty sizes.
    const qint64 need = frameBytes(pixelFormat, width, height);
    return need > 0 && need <= bufferSize;
}

bool VideoSource::draw(unsigned frame, int* w, int* h)
{
    // Resolving the GL functions needs a current context, so it waits for the first draw instead
    // of happening in the constructor.
    if (!glReady) {
        initializeOpenGLFunctions();
        glReady = true;
    }
    // Held until the return, so a push waits for the upload and cannot change the bytes or the
    // size halfway.
    QMutexLocker lock(&bufferLock);
    // For planes, textures uploaded earlier are enough to go on with, even when nothing new is
    // waiting.
    if (planar ? !planes.owner && !uploadedPlanar : bufferSize == 0)
        return false;
    if (needsGLAlloc) {
        needsGLAlloc = false;
        allocGLObjects();
        uploadCount = 0;
    }
    // A second draw of the same output frame repeats the first answer, so drawPackedYUV does not
    // advance its buffers twice. After a reallocation uploadCount is 0, and the same frame is
    // drawn again into the new objects.
    if (frame == lastFrame && uploadCount > 0) {
        *w = width;
        *h = height;
        return lastResult;
    }
    lastFrame = frame;

    bool result = false;
    if (planar) {
        // Planes already uploaded stay in their textures until new ones come.
        result = (planes.owner ? drawPlanes() : uploadedPlanar) && (planesOnly || convertPlanes());
    } else if (!uploadable()) {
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
    if (rgbTexture || yuvFramebuffer || packedTexture || unpackBuffers[0] || planeTextures[0] || planesRGB)
        freeGLObjects();
    // Plane textures are made as the pictures' shape asks.
    if (planar)
        return;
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
    // Code 60 stops here with just the framebuffer. Higher codes also get the two unpack buffers
    // and the packed texture.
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
    // drawPackedYUV fills just the left half of this texture: 1280 pixels arrive as 640 texels of
    // four bytes.
    packedTexture->setSize(width, height);
    packedTexture->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
}

// Unlike a change of size, this drops the chroma effect too. Planes already uploaded went back to
// their producer, so a planar source draws nothing afterwards until the next push.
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
    for (auto& t : planeTextures)
        t.reset();
    planesRGB.reset();
    uploadedPlanes = YUVTextures();
    uploadedPlanar = false;
    planesConverted = false;
    // drawnPlanes may still hold the names of textures just deleted, so the slots must not be sent
    // to it. A zero `texture` likewise makes applyChroma return early.
    drawnPlanar = false;
    texture = 0;
}

bool VideoSource::drawRGB()
{
    const void* pixels = buffer;
    QOpenGLTexture::PixelFormat format = QOpenGLTexture::BGRA;
    if (pixelFormat == 10 || pixelFormat == 11) {
        // libyuv's ARGB lies in memory as B, G, R, A, which matches the BGRA upload below. Source
        // rows are taken as tightly packed: 640 pixels are 1920 bytes.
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
    // Counts the draws since the last allocation. Draw 0 fills buffer 1 and returns false, having
    // nothing to convert; draw 1 converts buffer 1 and fills buffer 0; draw 2 converts buffer 0
    // and fills buffer 1.
    const qint64 n = uploadCount;
    // The frame copied at the previous draw is converted now: one frame of
    // latency lets the copy into one buffer overlap the transfer from the other.
    if (n > 0) {
        QOpenGLBuffer* filled = unpackBuffers[n % 2].get();
        packedTexture->bind();
        filled->bind();
        // Set explicitly, as values left by other GL code would skew the rows. At four bytes a
        // texel, an alignment of 4 adds no padding.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // With an unpack buffer bound, the null pointer means offset 0 inside that buffer.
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
        // A larger push with unchanged width and height raises bufferSize without asking for new
        // GL objects, so the copy must also stop at the unpack buffer's own size.
        memcpy(p, buffer, size_t(std::min(bufferSize, next->size())));
        next->unmap();
    }
    next->release();
    return n > 0;
}

bool VideoSource::drawPlanes()
{
    const VideoPlanes& p = planes;
    const bool deep = p.bitDepth > 8;
    const auto storage = deep ? QOpenGLTexture::R16_UNorm : QOpenGLTexture::R8_UNorm;
    const auto type = deep ? QOpenGLTexture::UInt16 : QOpenGLTexture::UInt8;
    for (int i = 0; i < 3; ++i) {
        const int w = i == 0 ? p.width : p.chromaWidth;
        const int h = i == 0 ? p.height : p.chromaHeight;
        std::unique_ptr<QOpenGLTexture>& t = planeTextures[i];
        // Textures are reused from picture to picture while size and sample depth stay the same.
        if (!t || t->width() != w || t->height() != h || t->format() != storage) {
            t.reset(new QOpenGLTexture(QOpenGLTexture::TargetRectangle));
            t->setFormat(storage);
            t->setSize(w, h);
            t->allocateStorage(QOpenGLTexture::Red, type);
            planesRGB.reset();
        }
        // Straight from the decoder's rows, padding and all.
        QOpenGLPixelTransferOptions options;
        options.setAlignment(1);
        // The row length counts samples, the stride bytes: a 10-bit plane with a stride of 4096
        // bytes has rows of 2048 samples, of which the first w are uploaded.
        options.setRowLength(p.stride[i] / (deep ? 2 : 1));
        t->setData(QOpenGLTexture::Red, type, p.data[i], &options);
        uploadedPlanes.planes[i] = t->textureId();
    }
    uploadedPlanes.chromaWidth = p.chromaWidth;
    uploadedPlanes.chromaHeight = p.chromaHeight;
    // The depth must travel with the textures: a 10-bit maximum of 1023 in a 16-bit normalized
    // texture reads as 1023 / 65535, about 0.016, not 1.
    uploadedPlanes.bitDepth = p.bitDepth;
    uploadedPlanes.fullRange = p.fullRange;
    uploadedPlanes.bt709 = p.bt709;
    uploadedPlanar = true;
    planesConverted = false;
    // On the GPU now: the frame goes back to its decoder at once, which then
    // needs one picture fewer in its pool.
    planes = VideoPlanes();
    return true;
}

// planesConverted makes repeated calls cheap until drawPlanes uploads again. When the pass is
// missing it stays false, so the draw of a later frame tries again.
bool VideoSource::convertPlanes()
{
    if (!uploadedPlanar)
        return false;
    if (planesConverted)
        return true;
    FilterSet* filters = FilterSet::current();
    FilterDrawYUV* pass = filters ? filters->planesFilter.get() : nullptr;
    if (!pass || !pass->isValid())
        return false;
    const int w = planeTextures[0]->width();
    const int h = planeTextures[0]->height();
    if (!planesRGB || planesRGB->size() != QSize(w, h))
        planesRGB.reset(new QOpenGLFramebufferObject(w, h, GL_TEXTURE_RECTANGLE));
    // 1:1 over the whole framebuffer, rows in the planes' order.
    QMatrix4x4 whole;
    // The scaling applies to a point first, then the shift: 0 goes to -1, 0.5 to 0 and 1 to 1,
    // which covers the whole viewport.
    whole.translate(-1, -1);
    whole.scale(2, 2);
    // The pass belongs to the filter set, not to this source, so its inputs are all set here
    // instead of trusting what its last user left.
    pass->vertices = FilterDrawYUV::unitSquare;
    pass->vflip = false;
    pass->opacity = 1.0f;
    pass->width = w;
    pass->height = h;
    pass->colormatrix = nullptr;
    pass->matrix = &whole;
    pass->cropmatrix = nullptr;
    const GLboolean blending = glIsEnabled(GL_BLEND);
    planesRGB->bind();
    glViewport(0, 0, w, h);
    // The framebuffer is not cleared, so with blending on, the new picture could mix with the old
    // one. The caller's state is put back below.
    glDisable(GL_BLEND);
    pass->draw(*pass, uploadedPlanes, false, 0, GL_NEAREST, 4);
    planesRGB->release();
    if (blending)
        glEnable(GL_BLEND);
    texture = planesRGB->texture();
    planesConverted = true;
    return true;
}

// ---- chroma key -----------------------------------------------------------

void VideoSource::apply_render_filters(unsigned frame)
{
    // The lock covers just the copy of the size; keying runs without it and does not hold up
    // producers.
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
        // Without a filter set the picture passes through unkeyed, and the effect is tried again
        // at the next call.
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
    // The slots convert planes as they draw them: only the chroma key needs RGB.
    planesOnly = !chroma.enabled;
    const bool drawn = draw(frame, &w, &h) && w > 0 && h > 0;
    // Put back at once, so that a direct call of draw still gets its RGB texture.
    planesOnly = false;
    drawnWidth = drawn ? w : 0;
    drawnHeight = drawn ? h : 0;
    // Fixed by the first frame pushed, which any picture drawn comes after.
    drawnFlip = drawn && vflip;
    drawnPlanar = false;
    if (drawn && uploadedPlanar) {
        if (!chroma.enabled) {
            drawnPlanar = true;
            drawnPlanes = uploadedPlanes;
            return;
        }
        // Keyed after a picture that was drawn without RGB.
        if (!convertPlanes()) {
            // With no RGB to key, the slots get an empty size instead of a stale texture.
            drawnWidth = drawnHeight = 0;
            return;
        }
    }
    if (chroma.enabled && drawn)
        applyChroma(frame, w, h);
    else
        outputTexture = texture;
}
