/*
 * Carries pictures set by the GUI into GL textures and draws them over each frame. The setters
 * only fill `pending`, so when one layer is given several pictures between two frames, the last
 * one wins. For each frame the worker calls adopt, upload and draw in that order: adopt turns
 * requests into running state and dirty flags, upload makes textures from the flagged images, and
 * draw uses both. The lower third's fade and the ticker move one step per draw, so their pace is
 * that of the calls, while the comments fade by a clock.
 */
#include "core/OverlayLayers.h"
#include "core/FilterDrawTexture.h"
#include "core/TextureFromImage.h"

#include <QDebug>
#include <QMutexLocker>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLTexture>
#include <algorithm>

OverlayLayers::OverlayLayers(QSize size) : workSize(size) {}

// Defined here, where QOpenGLTexture is a complete type, because the unique_ptr members need that
// to delete their textures.
OverlayLayers::~OverlayLayers() = default;

// ---- GUI thread -------------------------------------------------------------

void OverlayLayers::setSubtitlesImage(const QImage& img, int duration, int x, int y)
{
    QMutexLocker lock(&mutex);
    pending.lowerThird = true;
    pending.lowerThirdImage = img;
    pending.duration = duration;
    pending.x = x;
    pending.y = y;
    // The upload places the new picture afresh; earlier offsets belong to the old one.
    pending.offsetX = pending.offsetY = 0;
}

void OverlayLayers::setSubtitlesOffset(int dx, int dy)
{
    const float fx = float(dx) / workSize.width();
    const float fy = float(dy) / workSize.height();
    qDebug() << fx << fy;
    QMutexLocker lock(&mutex);
    pending.offsetX += fx;
    pending.offsetY += fy;
}

bool OverlayLayers::setScrollingText(const QImage& text, const QImage& ribbon, int repeat, int speed,
                                     int marginLeft, int marginRight, int marginBottom)
{
    // A null text stops the ticker. adopt looks at the text alone, so the other ticker fields may
    // keep their old values.
    if (text.isNull()) {
        QMutexLocker lock(&mutex);
        pending.scroll = true;
        pending.textImage = QImage();
        return true;
    }
    // A refusal leaves `pending` untouched, so a ticker already running goes on.
    if (speed == 0 || text.width() <= 0) {
        qDebug() << "SCROLLING TEXT REFUSED: speed" << speed << "text width" << text.width();
        return false;
    }
    const float W = workSize.width(), H = workSize.height();
    const float bandWidth = W - float(marginLeft + marginRight);
    // Maps x from 0..1 onto the band between the margins and flips y. With a work width of 1920
    // and margins of 100 on both sides the band is 1720 wide: x = 0 lands at 100/1920 and x = 1 at
    // 1820/1920.
    QMatrix4x4 band;
    band.scale(bandWidth / W, -float(text.height()) / H, 1);
    band.translate(float(marginLeft) / bandWidth, -1 - float(marginBottom) / float(text.height()), 0);

    QMutexLocker lock(&mutex);
    pending.scroll = true;
    pending.textImage = text;
    pending.ribbonImage = ribbon;
    pending.repeatCount = repeat;
    // Negative because drawTicker subtracts it: speed 10 gives -0.03, so the position grows by
    // 0.03 a frame. A larger speed value therefore scrolls more slowly.
    pending.scrollStep = (1.0f / float(speed)) * -0.3f;
    pending.textScale = bandWidth / float(text.width());
    pending.bandMatrix = band;
    return true;
}

void OverlayLayers::setOverlayImage(const QImage& img)
{
    // Converted here so that the worker only copies bytes in texture order.
    const QImage pixels = img.isNull() ? QImage() : img.convertToFormat(QImage::Format_ARGB32);
    // Locked only after the conversion: a lock held through it would make adopt's tryLock fail and
    // hold back the requests of every layer.
    QMutexLocker lock(&mutex);
    pending.overlay = true;
    pending.overlayImage = pixels;
}

void OverlayLayers::setCommentsImage(const QImage& img, qint64 intervalMs, QElapsedTimer clock)
{
    const QImage pixels = img.isNull() ? QImage() : img.convertToFormat(QImage::Format_ARGB32);
    QMutexLocker lock(&mutex);
    pending.comments = true;
    pending.commentsImage = pixels;
    pending.commentsInterval = intervalMs;
    // The copy keeps the caller's start time, so time spent waiting for adopt counts towards the
    // interval.
    pending.commentsClock = clock;
}

float OverlayLayers::commentsOpacity(qint64 intervalMs, qint64 elapsedMs)
{
    // With an interval of 10000 and 8500 elapsed, 1500 ms remain and the opacity is 1500 / 3000 =
    // 0.5.
    const qint64 r = intervalMs - elapsedMs;
    if (r > commentsFade)
        return 1.0f;
    // The hiding timer fires on the GUI thread and may come a frame late:
    // past the end the picture stays invisible rather than turning negative.
    return std::max(0.0f, float(r) / commentsFade);
}

// ---- video worker -----------------------------------------------------------

void OverlayLayers::adopt(unsigned frame)
{
    if (!mutex.tryLock())
        return; // the GUI is writing: take it next frame
    Requests r;
    // The swap leaves a default Requests behind, so each request is taken once, and the GUI can
    // write again while the rest is worked through.
    std::swap(r, pending);
    mutex.unlock();

    if (r.lowerThird) {
        if (r.lowerThirdImage.isNull()) {
            // Start equal to end is an empty window, which draw's test start <= frame < end never
            // passes.
            lowerThirdStart = lowerThirdEnd = 0;
        } else {
            lowerThirdImage = r.lowerThirdImage;
            // The window opens with the frame before this one, so this frame
            // is the first step of the fade (before any frame: at the first).
            lowerThirdStart = frame > 0 ? frame - 1 : 0;
            // Duration counts units of 25 frames. A duration of 4 adopted at frame 101 gives start
            // 100 and end 200: alpha climbs from 0.1 at frame 101 to 1 at 110, and the last frame
            // drawn is 199.
            lowerThirdEnd = lowerThirdStart + unsigned(r.duration * 25);
            lowerThirdStep = 1.0f / fadeInFrames;
            lowerThirdX = r.x;
            lowerThirdY = r.y;
            lowerThirdDirty = true;
        }
    }
    if (r.offsetX != 0 || r.offsetY != 0) {
        // uploadLowerThird rebuilds the matrix from identity, which would wipe out a move made
        // now.
        if (lowerThirdDirty) {
            // Applied once the upload has placed the new picture.
            lowerThirdOffsetX += r.offsetX;
            lowerThirdOffsetY += r.offsetY;
        } else {
            moveLowerThird(r.offsetX, r.offsetY);
        }
    }
    if (r.scroll) {
        if (r.textImage.isNull()) {
            scrollRunning = false;
        } else {
            textImage = r.textImage;
            ribbonImage = r.ribbonImage;
            repeatCount = r.repeatCount;
            scrollStep = r.scrollStep;
            textScale = r.textScale;
            bandMatrix = r.bandMatrix;
            passes = 0;
            scrollPosition = -1;
            scrollDirty = true;
            scrollRunning = true;
        }
    }
    if (r.overlay) {
        overlayImage = r.overlayImage;
        // A null picture clears both flags. The old texture stays, undrawn, and is refilled if the
        // next picture has the same size.
        overlayVisible = overlayDirty = !overlayImage.isNull();
    }
    if (r.comments) {
        commentsImage = r.commentsImage;
        commentsInterval = r.commentsInterval;
        commentsClock = r.commentsClock;
        commentsVisible = commentsDirty = !commentsImage.isNull();
    }
}

void OverlayLayers::moveLowerThird(float dx, float dy)
{
    QMatrix4x4 t;
    t.translate(dx, dy, 0);
    // Multiplied on the right, the shift acts before the scale and flip, so it is measured in the
    // picture's own drawn size, and successive moves add up.
    lowerThirdMatrix = lowerThirdMatrix * t;
}

void OverlayLayers::uploadLowerThird()
{
    lowerThirdTexture.reset(createTextureFromImage(lowerThirdImage, false));
    const float W = workSize.width(), H = workSize.height();
    float w = lowerThirdImage.width(), h = lowerThirdImage.height();
    // A picture wider than the work size shrinks in proportion: 3840x400 on a width of 1920
    // becomes 1920x200. Narrower ones keep their size.
    if (w >= W) {
        h = h * W / w;
        w = W;
    }
    lowerThirdMatrix.setToIdentity();
    lowerThirdMatrix.scale(w / W, -h / H);
    lowerThirdMatrix.translate(0, -1, 0);
    const float fx = float(lowerThirdX) / W, fy = float(lowerThirdY) / H;
    qDebug() << fx << fy;
    moveLowerThird(fx, fy);
    moveLowerThird(lowerThirdOffsetX, lowerThirdOffsetY);
    // Cleared once applied, or the next picture would be shifted by them as well.
    lowerThirdOffsetX = lowerThirdOffsetY = 0;
    lowerThirdAlpha = 0;
    lowerThirdDirty = false;
}

void OverlayLayers::replacePicture(std::unique_ptr<QOpenGLTexture>& texture, const QImage& img)
{
    // A picture of another size gets a texture of its own size; only an
    // equal one is copied over the old bytes.
    if (!texture || texture->width() != img.width() || texture->height() != img.height()) {
        texture.reset(createTextureFromImage(img, false));
        return;
    }
    QOpenGLPixelTransferOptions options;
    options.setAlignment(4);
    // Row length counts pixels, hence the division by the 4 bytes of each. `img` must be in the
    // 32-bit format the setters convert to.
    options.setRowLength(img.bytesPerLine() / 4);
    texture->setData(QOpenGLTexture::BGRA, QOpenGLTexture::UInt8, img.constBits(), &options);
}

void OverlayLayers::upload()
{
    // Resolving the GL functions needs a current context, so it waits for the first upload.
    // drawPicture calls them, so upload has to run before the first draw.
    if (!glReady) {
        initializeOpenGLFunctions();
        glReady = true;
    }
    if (lowerThirdDirty)
        uploadLowerThird();
    if (scrollDirty) {
        textTexture.reset(createTextureFromImage(textImage, false));
        ribbonTexture.reset(createTextureFromImage(ribbonImage, false));
        scrollDirty = false;
    }
    if (overlayDirty) {
        replacePicture(overlayTexture, overlayImage);
        overlayDirty = false;
    }
    if (commentsDirty) {
        replacePicture(commentsTexture, commentsImage);
        commentsDirty = false;
    }
}

void OverlayLayers::drawPicture(FilterDrawTexture* filter, GLuint texture, QSize size, float opacity,
                                QMatrix4x4* matrix, QMatrix4x4* cropmatrix)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    filter->ensure_activated();
    filter->vertices = FilterDrawTexture::unitSquare;
    filter->texture = texture;
    filter->width = size.width();
    filter->height = size.height();
    filter->opacity = opacity;
    // Both matrices are set on every call, null included, so that none is left over from the layer
    // drawn before.
    filter->matrix = matrix;
    filter->cropmatrix = cropmatrix;
    filter->draw(0);
    glDisable(GL_BLEND);
}

void OverlayLayers::drawTicker(FilterDrawTexture* filter)
{
    if (ribbonTexture)
        drawPicture(filter, ribbonTexture->textureId(), ribbonImage.size(), 1, &bandMatrix);
    // The band is a window sliding over the text. With textScale 0.5 the position runs from -1,
    // where the window ends at the text's start, to 2, where it begins at the text's end.
    QMatrix4x4 crop;
    crop.scale(textScale, 1, 1);
    crop.translate(scrollPosition, 0, 0);
    if (textTexture)
        drawPicture(filter, textTexture->textureId(), textImage.size(), 1, &bandMatrix, &crop);

    scrollPosition -= scrollStep;
    if (scrollPosition >= 1.0f / textScale) { // the text's end has left the band
        passes += 1;
        // Tested after the pass is counted, so a repeat count of 0 still plays one pass.
        if (passes >= repeatCount)
            scrollRunning = false;
        scrollPosition = -1;
    }
}

void OverlayLayers::drawLowerThird(FilterDrawTexture* filter, unsigned frame)
{
    // An exact match: the fade out starts only if this very frame is drawn. With end 200 it is
    // frame 190, and alpha falls from 0.9 there to 0 at 199.
    if (frame == lowerThirdEnd - fadeOutFrames)
        lowerThirdStep = -1.0f / fadeOutFrames;
    lowerThirdAlpha = std::clamp(lowerThirdAlpha + lowerThirdStep, 0.0f, 1.0f);
    if (lowerThirdTexture)
        drawPicture(filter, lowerThirdTexture->textureId(), lowerThirdImage.size(), lowerThirdAlpha,
                    &lowerThirdMatrix);
}

void OverlayLayers::draw(FilterDrawTexture* filter, unsigned frame)
{
    if (overlayVisible && overlayTexture)
        drawPicture(filter, overlayTexture->textureId(), overlayImage.size(), 1);
    if (commentsVisible && commentsTexture)
        drawPicture(filter, commentsTexture->textureId(), commentsImage.size(),
                    commentsOpacity(commentsInterval, commentsClock.elapsed()));
    if (scrollRunning)
        drawTicker(filter);
    if (lowerThirdStart <= frame && frame < lowerThirdEnd)
        drawLowerThird(filter, frame);
}

// Flags and images stay as they are. The draw methods check each texture pointer, so a freed layer
// is left out until an upload makes its texture again.
void OverlayLayers::releaseGL()
{
    lowerThirdTexture.reset();
    textTexture.reset();
    ribbonTexture.reset();
    overlayTexture.reset();
    commentsTexture.reset();
}
