#pragma once
#include "core/ChromaParams.h"
#include "core/VideoPlanes.h"

#include <QJsonObject>
#include <QMutex>
#include <QOpenGLFunctions>
#include <QSize>
#include <QString>
#include <QVariant>
#include <atomic>
#include <memory>
#include <vector>

class EffectChromaKey;
class FilterYUVtoRGB;
class QOpenGLBuffer;
class QOpenGLFramebufferObject;
class QOpenGLTexture;

// Base of every picture source. A source either pushes CPU frames with
// pushVideoData and lets the base upload them once per output frame, or
// overrides draw and renders its own texture. The registry counts its uses
// and keeps the description under which the scene layout saves it.
// GL work runs on the video worker with the mixing context current.
class VideoSource : protected QOpenGLFunctions
{
public:
    VideoSource();
    ~VideoSource();

    // Makes the picture of output frame `frame` available in `texture`;
    // true with its size when there is a picture.
    virtual bool draw(unsigned frame, int* w, int* h);
    virtual void freeSource() = 0;
    virtual void beforeDraw();
    virtual void afterDraw();
    virtual void shutdown();
    virtual void play_pause();
    virtual void play();
    virtual void pause();

    // Stores one CPU frame of `size` bytes; any producer thread. The first
    // call fixes the pixel format and the flip.
    void pushVideoData(int pixelFormat, bool vflip, char* data, int width, int height, int size);
    // Stores one picture as YUV planes, keeping the producer's memory
    // instead of copying it; any producer thread. The slots convert it to
    // RGB as they draw it; an RGB texture is made only for those who need
    // one (the chroma key, callers of draw outside the compositor).
    void pushVideoPlanes(VideoPlanes planes);
    void detect_pixel_format();
    // The chroma-key hook: keys `texture` into `outputTexture`.
    void apply_render_filters(unsigned frame);
    // The compositor's step for output frame `frame` (video worker): draw,
    // key or pass the texture on, and keep what was drawn for the slots.
    void drawForMix(unsigned frame);
    // Frees the textures and buffers of the picture (video worker, mixing
    // context current), before a source is deleted.
    void releaseGLObjects();

    // The size of the picture last stored; any thread (a producer may be
    // storing a frame of a new size meanwhile).
    QSize pictureSize();

    void setPersistentInfo(QString type, QString name, QVariant info);
    QJsonObject getPersistentInfo() const { return persistentInfo; }

    unsigned texture = 0;
    bool vflip = false;
    bool screenTick = false;
    bool isDeckLink = false;
    int width = 0;
    int height = 0;
    int bufferSize = 0;
    // No output frame has this number: the first frame, numbered 0, draws a new source too.
    static constexpr unsigned kNeverDrawn = ~0u;
    unsigned lastFrame = kNeverDrawn;
    std::atomic<unsigned> useCount{0}; // changed on the GUI thread, read by the clock workers
    unsigned outputTexture = 0;
    // What drawForMix drew for `lastFrame` (video worker only): the size of
    // the picture uploaded, from draw's result (0 x 0 when there was none),
    // which slots fit and sample by, and whether its rows are top first.
    int drawnWidth = 0;
    int drawnHeight = 0;
    bool drawnFlip = false;
    // Set when what was drawn is YUV planes for the slots to draw from
    // `drawnPlanes`; `outputTexture` is then not filled.
    bool drawnPlanar = false;
    YUVTextures drawnPlanes;
    ChromaParams chroma;

protected:
    void allocGLObjects();
    void freeGLObjects();
    bool drawRGB();
    bool drawPackedYUV();
    bool drawPlanes();
    bool convertPlanes();

    bool glReady = false;
    bool needsGLAlloc = true;
    // The CPU frame. A subclass that owns its pixel memory points this at it
    // and holds bufferLock while it writes there.
    char* buffer = nullptr;
    int pixelFormat = 0;
    GLenum glFormat = 0;
    GLenum glType = 0;
    qint64 uploadCount = 0;
    std::unique_ptr<QOpenGLTexture> rgbTexture;
    FilterYUVtoRGB* yuvFilter = nullptr; // shared, owned by the compositor's filter set
    std::unique_ptr<QOpenGLFramebufferObject> yuvFramebuffer;
    std::unique_ptr<QOpenGLBuffer> unpackBuffers[2];
    std::unique_ptr<QOpenGLTexture> packedTexture;
    QJsonObject persistentInfo;
    std::unique_ptr<EffectChromaKey> chromaEffect;

    // Keeps a reallocation or a copy into the buffer apart from the upload.
    QMutex bufferLock;

private:
    bool uploadable() const;
    void applyChroma(unsigned frame, int w, int h);

    std::unique_ptr<char[]> ownBuffer;
    int bufferCapacity = 0;
    std::vector<unsigned char> converted; // 3-byte formats widened to BGRA
    bool lastResult = false;
    // Planar pictures: the newest pushed and not yet uploaded (under
    // bufferLock), their textures, and the RGB framebuffer made only when
    // asked for (video worker).
    VideoPlanes planes;
    bool planar = false;
    std::unique_ptr<QOpenGLTexture> planeTextures[3];
    YUVTextures uploadedPlanes;
    std::unique_ptr<QOpenGLFramebufferObject> planesRGB;
    bool planesConverted = false; // planesRGB holds the planes uploaded last
    bool uploadedPlanar = false;  // the last upload was planes
    bool planesOnly = false;      // the compositor's draw: no RGB wanted
    bool unconvertibleLogged = false;
};
