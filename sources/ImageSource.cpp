/*
 * Shows a still picture as a video source and blends to the next one through a transition mask.
 * Setting a file or transition prepares an image on the CPU and raises a flag under `bufferLock`;
 * the next draw takes the flags, uploads the textures and renders the blend into a framebuffer.
 * Once the blend has ended, draws leave the framebuffer untouched. An optional slides window, made
 * on demand, drives the same two setters through its signals. On shutdown the framebuffer and both
 * pictures go to the retire queue.
 */
#include "sources/ImageSource.h"
#include "core/FilterBase.h"
#include "core/FilterDrawTransition.h"
#include "core/FilterSet.h"
#include "core/SettingsManager.h"
#include "core/TextureFromImage.h"
#include "core/TransitionsManager.h"
#include "sources/GLRetireQueue.h"

#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLTexture>
#include <QPainter>
#include <QScreen>
#include <QWidget>

// Both hooks are empty until other code sets them; without them no slides window is made and no
// file is asked for.
std::function<QWidget*(const QString&)> ImageSource::makeSlidesSetup;
std::function<QString(const QString&, const QString&, const QString&)> ImageSource::chooseFile;

namespace {
// Every pixel red with no alpha: the mask of a cut.
QImage cutMask(QSize size)
{
    QImage m(size, QImage::Format_ARGB32);
    m.fill(QColor(255, 0, 0, 0));
    return m;
}

void upload(QOpenGLTexture* texture, const QImage& image)
{
    // On a little-endian machine ARGB32 lies in memory as B, G, R, A, which matches the BGRA
    // upload below. The row length counts pixels, hence the division by 4.
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    QOpenGLPixelTransferOptions options;
    options.setAlignment(4);
    options.setRowLength(pixels.bytesPerLine() / 4);
    texture->setData(QOpenGLTexture::BGRA, QOpenGLTexture::UInt8, pixels.constBits(), &options);
}
} // namespace

ImageSource::ImageSource(QObject* parent) : QObject(parent)
{
    workSize = FilterBase::engineWorkSize();
    width = workSize.width();
    height = workSize.height();
    areaImage = QImage(workSize, QImage::Format_ARGB32);
    areaImage.fill(QColor(255, 0, 0, 0));
}

ImageSource::~ImageSource()
{
    delete slides.data();
    if (!QOpenGLContext::currentContext()) {
        // Without their context the objects go with it.
        for (auto& p : pictures)
            (void)p.release();
        (void)maskTexture.release();
        (void)framebuffer.release();
    }
}

QRect ImageSource::fitRect(QSize image, QSize area)
{
    if (image.isEmpty() || area.isEmpty())
        return QRect();
    // A 4000 x 3000 picture in a 1920 x 1080 area becomes 1440 x 1080, placed at x = (1920 - 1440)
    // / 2 = 240.
    const QSize scaled = image.scaled(area, Qt::KeepAspectRatio);
    return QRect(int((area.width() - scaled.width()) * 0.5), int((area.height() - scaled.height()) * 0.5),
                 scaled.width(), scaled.height());
}

void ImageSource::drawOnArea(const QImage& image)
{
    QImage area(workSize, QImage::Format_ARGB32);
    area.fill(QColor(255, 0, 0, 0));
    if (!image.isNull()) {
        const QRect to = fitRect(image.size(), workSize);
        // The picture is flipped top to bottom because GL takes the first uploaded row as the
        // lowest. Flipping just the picture is enough, as it sits centred in the area.
        const QImage scaled = image.scaled(to.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .mirrored(false, true);
        QPainter p(&area);
        p.drawImage(to.topLeft(), scaled);
    }
    // The slow scaling is done before the lock is taken, so draw() waits only for the assignment.
    QMutexLocker guard(&bufferLock);
    areaImage = area;
}

void ImageSource::setFile(QString path)
{
    file = path;
    const QImage image(path);
    if (image.isNull())
        qWarning() << "IMAGE SOURCE: CANNOT READ" << path;
    // An unreadable file still counts as a new picture: the area stays transparent and the source
    // blends to that.
    drawOnArea(image);
    {
        // Raised after the picture is stored, so draw() cannot take the flag and still find the
        // old picture.
        QMutexLocker guard(&bufferLock);
        newPicture = true;
    }
    emit newFile(QFileInfo(path).completeBaseName());
}

void ImageSource::setTransition(QString name)
{
    QImage mask;
    if (name == "None") {
        mask = cutMask(workSize);
    } else {
        mask = TransitionsManager::instance()->mask(name);
        if (mask.isNull()) {
            // A name the table does not know: the change becomes a cut.
            qWarning() << "IMAGE SOURCE: NO TRANSITION" << name;
            mask = cutMask(workSize);
        } else if (mask.size() != workSize) {
            // The mask is enlarged to cover the whole area and cropped from its top left: 1600 x
            // 1200 becomes 1920 x 1440 for a 1920 x 1080 area, and the lowest 360 rows go.
            mask = mask.scaled(workSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                       .copy(QRect(QPoint(0, 0), workSize));
        }
    }
    // The next draw uploads the mask, even in the middle of a blend.
    QMutexLocker guard(&bufferLock);
    maskImage = mask;
    maskChanged = true;
}

void ImageSource::ensureSlidesSetup()
{
    if (slides || !makeSlidesSetup)
        return;
    slides = makeSlidesSetup(file);
    if (!slides)
        return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // The left edge lies one and a half window widths left of the centre: 960 - 600 = 360 for
        // a 400 wide window on a 1920 wide screen.
        slides->move(int(avail.width() * 0.5 - 1.5 * slides->width()), int((avail.height() - slides->height()) * 0.5));
    }
    // The window is known here only as a QWidget, so signals are connected by name. A misspelt
    // name still compiles and fails only at run time.
    connect(slides, SIGNAL(changeImage(QString)), this, SLOT(setFile(QString)));
    connect(slides, SIGNAL(changeTransition(QString)), this, SLOT(setTransition(QString)));
}

void ImageSource::showSlidesSetup()
{
    ensureSlidesSetup();
    if (slides)
        slides->show();
}

void ImageSource::switchImage(bool next)
{
    ensureSlidesSetup();
    if (slides)
        QMetaObject::invokeMethod(slides, "moveToNext", Qt::DirectConnection, Q_ARG(bool, next));
}

void ImageSource::selectImage()
{
    if (!chooseFile)
        return;
    SettingsManager settings("MainWindow");
    const QString chosen =
        chooseFile(tr("Select Image"), settings.getStringValue("default_dir"), tr("Image Files (*.png *.jpg *.bmp)"));
    if (chosen.isEmpty())
        return;
    settings.setValue("default_dir", QFileInfo(chosen).absoluteFilePath());
    setFile(chosen);
}

bool ImageSource::allocGLObjects()
{
    // Without the transition filter nothing is allocated; draw() returns false and tries again
    // next time.
    FilterSet* filters = FilterSet::current();
    if (!filters || !filters->transitionFilter)
        return false;
    initializeOpenGLFunctions();
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    // Kept for shutdown(), which needs them to post the deletions.
    glContext = ctx;
    glSurface = ctx ? ctx->surface() : nullptr;
    QImage first;
    {
        QMutexLocker guard(&bufferLock);
        first = areaImage;
    }
    // Both textures start with the current area, so there is something to blend from. A file set
    // before the first draw is in both and blends with itself.
    pictures[0].reset(createTextureFromImage(first, false));
    pictures[1].reset(createTextureFromImage(first, false));
    QImage fade = TransitionsManager::instance()->mask("Fade.jpg");
    if (fade.isNull())
        fade = cutMask(workSize);
    else if (fade.size() != workSize)
        fade = fade.scaled(workSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                   .copy(QRect(QPoint(0, 0), workSize));
    maskTexture.reset(createTextureFromImage(fade, false));
    framebuffer.reset(new QOpenGLFramebufferObject(workSize, GL_TEXTURE_RECTANGLE));
    texture = framebuffer->texture();
    return true;
}

void ImageSource::freeGLObjects()
{
    if (!framebuffer)
        return;
    // These are GL deletions, so the context must be current. The mask texture is kept until
    // allocGLObjects() replaces it.
    framebuffer.reset();
    pictures[0].reset();
    pictures[1].reset();
    texture = 0;
}

bool ImageSource::draw(unsigned tick, int* w, int* h)
{
    if (!framebuffer && !allocGLObjects())
        return false;
    QImage picture, mask;
    bool havePicture = false, haveMask = false;
    {
        // Flags are read and cleared in one step under the lock. QImage copies share their pixels,
        // so this is quick and the uploads can follow outside it.
        QMutexLocker guard(&bufferLock);
        if (maskChanged) {
            mask = maskImage;
            maskChanged = false;
            haveMask = true;
        }
        if (newPicture) {
            picture = areaImage;
            newPicture = false;
            havePicture = true;
        }
    }
    if (haveMask)
        upload(maskTexture.get(), mask);
    if (havePicture) {
        // The two textures take turns: going from 4 to 5 writes the new picture to index 1 and
        // leaves index 0 as the one to blend from. A picture that arrives during a blend restarts
        // the count.
        ++shownCounter;
        upload(pictures[shownCounter % 2].get(), picture);
        fadeCounter = fadeFrames;
    } else if (fadeCounter < 0) {
        // Idle: the framebuffer keeps the final picture.
        lastFrame = tick;
        *w = workSize.width();
        *h = workSize.height();
        return true;
    }
    const int W = workSize.width(), H = workSize.height();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer->handle());
    // The viewport is twice the framebuffer's size and starts at (-W, -H), so clip coordinates 0
    // to 1 cover it exactly: 0 lands on -W + W = 0 and 1 on W.
    glViewport(-W, -H, 2 * W, 2 * H);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_BLEND);
    FilterDrawTransition* t = FilterSet::current()->transitionFilter.get();
    t->activate();
    t->vertices = FilterBase::unitSquare;
    t->textureA = pictures[(shownCounter + 1) % 2]->textureId();
    t->textureB = pictures[shownCounter % 2]->textureId();
    t->maskTexture = maskTexture->textureId();
    // If `fadeFrames` were 25, a counter of 25 would give 0 and a counter of 0 would give 1, so
    // the blend would take 26 draws. The counter then reaches -1, which is the idle state.
    progress = 1.0f - float(fadeCounter) / float(fadeFrames);
    t->progress = progress;
    t->width = W;
    t->height = H;
    t->draw(tick);
    t->deactivate();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    --fadeCounter;
    lastFrame = tick;
    *w = W;
    *h = H;
    return true;
}

void ImageSource::shutdown()
{
    VideoSource::shutdown();
    if (slides)
        slides->deleteLater();
    // No context is noted until the first successful allocation, so a source that was not drawn
    // has nothing to post.
    QOpenGLContext* ctx = glContext.load();
    if (!framebuffer || !ctx)
        return;
    // The worker frees them with its context current; the mask stays.
    QOpenGLFramebufferObject* fb = framebuffer.release();
    QOpenGLTexture* a = pictures[0].release();
    QOpenGLTexture* b = pictures[1].release();
    texture = 0;
    // The job captures the bare pointers and not `this`, so the source may be destroyed before the
    // job runs.
    GLRetireQueue::post(ctx, glSurface.load(), [fb, a, b] {
        delete fb;
        delete a;
        delete b;
    });
}
