#pragma once
#include "core/GIFReader.h"
#include "core/LatestJobThread.h"

#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QOpenGLFunctions>
#include <QSize>
#include <memory>

class QOpenGLTexture;

// What the background and logo layers share: a still picture or an animated
// GIF, and the texture the video thread makes from it. A picture chosen on
// the GUI thread is decoded on the layer's loader thread (a GIF of thousands
// of frames takes seconds) and committed under `mutex` when ready, unless a
// later choice came meanwhile; until then the previous picture stays. The
// video thread takes the picture under `mutex` and uploads after letting it go.
// Textures are made and freed with the mixing context current, so the layer
// is destroyed on the video thread or with that context current.
class PictureLayer
{
public:
    GLuint textureId = 0; // video thread only
    bool animated = false;
    bool needsUpload = false; // the picture changed: the next beforeDraw remakes the texture
    GIFReader gif;            // frames of an animated picture
    QImage image;             // the still picture, flipped for GL and scaled
    std::unique_ptr<QOpenGLTexture> texture;
    bool opaque = false; // video thread: the texture's picture has no transparent pixel
    // Held by the setters and by beforeDraw; the compositor holds it while it
    // reads the layer's placement.
    QMutex mutex;

    // Video thread, once per tick with the tick's time (ms): on a shown layer,
    // remakes the texture when the picture changed, otherwise refills it with
    // the GIF frame that has come due.
    void beforeDraw(unsigned long long time);

    // Until the picture last chosen is decoded and in place (or dropped);
    // false after timeoutMs.
    bool waitForPicture(int timeoutMs);
    // Gives up a decoding under way (the picture shown stays) and ends the
    // loader thread; a later choice starts it again.
    void stopLoading();

protected:
    explicit PictureLayer(QSize workSize);
    virtual ~PictureLayer();

    // Decodes and commits on the loader thread; a later load or cancelLoad
    // supersedes it. The job commits under `mutex` only while not superseded.
    void load(LatestJobThread::Job job);
    // Supersedes the choice being decoded: it is never shown.
    void cancelLoad();
    // The derived destructors call stopLoading(): their jobs touch their members.

    // Whether the layer is drawn at all; asked with `mutex` held.
    virtual bool shown() const = 0;

    const QSize workSize;

private:
    void remakeTexture(const QImage& picture);
    void refillTexture(const QImage& frame);

    LatestJobThread loader; // last: goes first, with a job still running
};
