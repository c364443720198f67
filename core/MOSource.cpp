/*
 * Opens one file as a still, a GIF or a movie and hands its current picture to the mix as a GL
 * texture. The constructor runs init, which picks the loader from the type string; draw then makes
 * or refreshes the texture and reports its size. activate and deactivate run on another thread
 * than draw, so they leave wishes in atomic flags that the next draw takes and clears. releaseGL
 * resets the texture state, so a later draw can build it again from the picture or player still
 * held.
 */
#include "core/MOSource.h"
#include "core/AudioMixInput.h"
#include "core/EngineFactory.h"
#include "core/GIFReader.h"
#include "core/IManager.h"
#include "core/PictureLoader.h"
#include "core/TextureFromImage.h"
#include "core/VideoSource.h"

#include <QDebug>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLTexture>

namespace {
void logLine(const QString& text)
{
    qDebug().noquote() << text;
    if (global_manager)
        global_manager->logger_str(text);
}
}

MOSource::MOSource(QString type, QString file, QObject* parent) : QObject(parent)
{
    init(type, file);
}

MOSource::~MOSource()
{
    // Without a current context the driver takes the textures with it.
    if (!QOpenGLContext::currentContext()) {
        (void)stillTexture.release();
        (void)gifTexture.release();
    }
    // avSource and videoSource are two sides of this same object, so they are not deleted on their
    // own.
    delete playerObject;
}

void MOSource::init(QString type, QString file)
{
    name = file.split("/").last();
    if (type == "VIDEO") {
        const EngineFactory::SourceMaker maker = EngineFactory::sourceMaker("AVSource");
        const MadeSource made = maker ? maker("VIDEO", file, QVariant()) : MadeSource();
        AudioMixInput* player = made.mixInput();
        if (!player || !made.video) {
            // An object may have been made with one of its sides absent, so it is freed here.
            // Returning at once leaves kind at Nothing and skips the unknown-type line below.
            delete made.object;
            logLine("MEDIA OVERLAY: NO MOVIE PLAYER FOR " + file);
            return;
        }
        playerObject = made.object;
        avSource = player;
        kind = Movie;
        videoSource = made.video;
        hasAudio = avSource->getHasAudio();
        hasPicture = avSource->movieHasVideo;
        avSource->isMediaOverlay = true;
        // In use from the start, so that the audio tick mixes it.
        videoSource->useCount++;
        avSource->whenMovieFinished(this, [this] { onMovieFinished(); });
        loaded = hasAudio || hasPicture;
    } else if (type == "IMAGE") {
        hasPicture = true;
        // The suffix alone decides, in any letter case: "a.GIF" goes to the reader, "a.png" is
        // loaded as a still.
        if (QFileInfo(file).suffix().compare("gif", Qt::CaseInsensitive) == 0) {
            kind = Gif;
            gif.reset(new GIFReader);
            const int height = global_manager ? global_manager->getWorksize().height() : 1080;
            loaded = gif->openFile(file, 0, height).isValid();
        } else {
            kind = Still;
            const QImage picture = PictureLoader::load(file);
            loaded = !picture.isNull();
            if (loaded)
                stillImage.reset(new QImage(picture.mirrored(false, true)));
        }
    }
    if (!loaded && kind != Nothing)
        logLine("MEDIA OVERLAY: FILE NOT OPENED: " + file);
    else if (kind == Nothing)
        logLine("MEDIA OVERLAY: UNKNOWN TYPE " + type);
}

bool MOSource::draw(unsigned long long time, unsigned int frame, int* width, int* height, bool* vflip)
{
    *vflip = false;
    switch (kind) {
    case Still:
        if (!stillImage)
            return false;
        // Made at the first draw because init may run where no context is current. The flag is set
        // before the attempt, so a failed texture is not tried again every tick; textureId stays 0
        // and draw returns false.
        if (!texturesMade) {
            texturesMade = true;
            stillTexture.reset(createTextureFromImage(*stillImage, false));
            textureId = stillTexture ? stillTexture->textureId() : 0;
            stillWidth = stillImage->width();
            stillHeight = stillImage->height();
        }
        *width = stillWidth;
        *height = stillHeight;
        return textureId != 0;
    case Gif: {
        if (!gif)
            return false;
        // Reading and clearing in one step keeps a stop that arrives just afterwards for the next
        // draw.
        if (rewindGif.exchange(false))
            gif->seekToBegin();
        const QImage next = gif->getNextFrame(time);
        // The upload below writes into existing storage, so a new size needs a new texture. A null
        // picture after the first one changes nothing, and the last frame is shown again.
        if (!texturesMade || (!next.isNull() && gifTexture
                              && (next.width() != gifWidth || next.height() != gifHeight))) {
            if (next.isNull() && !texturesMade)
                return false; // nothing decoded yet
            texturesMade = true;
            gifTexture.reset(createTextureFromImage(next, false));
            textureId = gifTexture ? gifTexture->textureId() : 0;
            gifWidth = next.width();
            gifHeight = next.height();
        } else if (!next.isNull() && gifTexture) {
            const QImage rgba = next.convertToFormat(QImage::Format_RGBA8888);
            QOpenGLPixelTransferOptions options;
            options.setAlignment(4);
            // The row length counts pixels, not bytes: 400 bytes per line at 4 bytes a pixel gives
            // 100.
            options.setRowLength(rgba.bytesPerLine() / 4);
            gifTexture->setData(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8, rgba.constBits(), &options);
        }
        *width = gifWidth;
        *height = gifHeight;
        return textureId != 0;
    }
    case Movie:
        if (!videoSource)
            return false;
        // Started again: the picture it stopped on must not show before
        // the first new one.
        if (freshPictureWanted.exchange(false))
            videoSource->releaseGLObjects();
        videoSource->draw(frame, width, height);
        *vflip = videoSource->vflip;
        textureId = videoSource->texture;
        return textureId != 0 && *width > 0 && *height > 0;
    default:
        return false;
    }
}

void MOSource::releaseGL()
{
    stillTexture.reset();
    gifTexture.reset();
    texturesMade = false;
    textureId = 0;
    if (videoSource)
        videoSource->releaseGLObjects();
}

void MOSource::activate()
{
    if (kind == Movie && avSource) {
        // Only a movie that has been started since its last rewind needs another one.
        if (!atStart)
            avSource->restartVideo();
        atStart = false;
        // Set before active, so the first draw of an overlay that was off already finds the wish.
        freshPictureWanted = true;
        videoSource->play();
    }
    active = true;
}

void MOSource::deactivate()
{
    // Cleared first, so the mix can stop drawing before the player is paused and rewound.
    active = false;
    if (kind == Movie && avSource) {
        videoSource->pause();
        // Back to the start at once: what the player decoded ahead would
        // otherwise go on sounding after the stop.
        avSource->restartVideo();
        atStart = true;
    } else if (kind == Gif) {
        // The reader belongs to the video worker: it rewinds at its next draw.
        rewindGif = true;
    }
}

void MOSource::setLoop(bool on)
{
    if (kind == Movie && avSource)
        avSource->loop = on;
}

bool MOSource::allowsBlendMode() const
{
    return kind == Still || kind == Gif || (kind == Movie && hasPicture);
}

void MOSource::onMovieFinished()
{
    // Listeners find the overlay already inactive. atStart stays false, so the next activate
    // rewinds the movie.
    active = false;
    emit onFinished();
}
