#pragma once
#include "core/GIFReader.h"

#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QOpenGLFunctions>
#include <QSize>
#include <memory>

class QOpenGLTexture;

// What the background and logo layers share: a still picture or an animated
// GIF prepared on the GUI thread, and the texture the video thread makes from
// it. The GUI side decodes away from `mutex` and commits under it; the video
// thread takes the picture under it and uploads after letting it go.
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

protected:
    explicit PictureLayer(QSize workSize);
    virtual ~PictureLayer();

    // Whether the layer is drawn at all; asked with `mutex` held.
    virtual bool shown() const = 0;

    const QSize workSize;

private:
    void remakeTexture(const QImage& picture);
    void refillTexture(const QImage& frame);
};
