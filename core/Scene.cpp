#include "core/Scene.h"
#include "core/CommonHelpers.h"
#include "core/FilterCopy.h"
#include "core/FilterDrawTexture.h"
#include "core/FilterSet.h"
#include "core/OutputBuffer.h"
#include "core/PictureLoader.h"
#include "core/SceneSlot.h"
#include "core/TextureFromImage.h"
#include "core/TransitionsManager.h"
#include "core/VideoSource.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLTexture>
#include <algorithm>

QList<QRgb> Scene::g_colors;

static std::atomic<unsigned> backdropBackground{0};
static std::atomic<unsigned> backdropBlack{0};
static std::atomic<unsigned> backdropOpaqueFramebuffer{0};

void Scene::setBackdrop(unsigned backgroundTexture, unsigned blackTexture, unsigned opaqueBackground)
{
    backdropBackground = backgroundTexture;
    backdropBlack = blackTexture;
    backdropOpaqueFramebuffer = opaqueBackground;
}

Scene::Scene(QSize size, QObject* parent) : QObject(parent), workSize(size)
{
    if (g_colors.isEmpty())
        g_colors = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255)};
}

Scene::~Scene()
{
    // Freed only where they were made; elsewhere the names would be another
    // context's, and the mixing context takes them with it.
    if (QOpenGLContext::currentContext() != framebufferContext) {
        (void)framebuffers[0].release();
        (void)framebuffers[1].release();
    }
}

void Scene::releaseGL()
{
    schemaTexture.reset();
    for (SceneSlot* slot : sceneSlots)
        slot->maskTexture.reset();
    framebuffers[0].reset();
    framebuffers[1].reset();
    framebufferTextures[0] = framebufferTextures[1] = 0;
    currentTexture = 0;
    currentFramebuffer = 0;
    imagesDirty = true;
}

// ---- schema -----------------------------------------------------------------

// `path` with its ending `from` replaced by `to`.
static QString replaceEnding(const QString& path, const QString& from, const QString& to)
{
    if (!path.endsWith(from))
        return path;
    return path.left(path.size() - from.size()) + to;
}

// The picture at `path` scaled to the work size with nearest sampling (so
// slot colours survive), as ARGB32 so that pixels compare as 32-bit values.
// A null image, with a log line, when the file does not load or is refused
// for its size.
static QImage loadScaled(const QString& path, QSize workSize)
{
    // Decoded whole (within the loader's limits): the scaling decoders
    // average, which would blur the exact slot colours.
    const QImage picture = PictureLoader::load(path);
    if (picture.isNull()) {
        qDebug() << "SCHEMA PICTURE NOT LOADED:" << path;
        return QImage();
    }
    return picture.convertToFormat(QImage::Format_ARGB32)
        .scaled(workSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The normalised bounding box (y from the top) of the pixels equal to
// `color`; the empty rectangle when there is none.
static QRectF boundingBox(const QImage& image, QRgb color)
{
    const int W = image.width(), H = image.height();
    int minX = W, minY = H, maxX = 0, maxY = 0;
    for (int y = 0; y < H; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < W; ++x) {
            if (line[x] != color)
                continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    if (maxY < minY || maxX < minX)
        return QRectF(0, 0, 0, 0);
    qDebug() << "INT SLOT:" << (maxX - minX) << " x " << (maxY - minY);
    const float x = float(minX) / W, y = float(minY) / H;
    return QRectF(x, y, float(maxX + 1) / W - x, float(maxY + 1) / H - y);
}

void Scene::setSchema(QString path)
{
    qDebug() << "SET SCHEMA:" << path;
    schema = path;
    const QString slotMap = replaceEnding(path, ".png", "_slots.png");
    if (slotMap != path && QFile::exists(slotMap))
        readTwoImageSchema(path, slotMap);
    else
        readPerSlotSchema(path);
}

static QImage loadSchemaPicture(const QString& path, QSize workSize)
{
    const QImage picture = loadScaled(path, workSize);
    return picture.isNull() ? picture : picture.mirrored(false, true);
}

SceneSlot* Scene::makeSlot(const QRectF& rect, const QImage& mask)
{
    qDebug() << "BOUND SLOT:" << rect;
    auto* slot = new SceneSlot(rect, this);
    slot->maskImage = mask;
    return slot;
}

void Scene::readTwoImageSchema(const QString& path, const QString& slotMap)
{
    qDebug() << "SET OLD SCHEMA:" << path;
    schemaImage = loadSchemaPicture(path, workSize);
    // Read for the slots' places and masks only: 8 MB at 1080p not kept.
    const QImage slotsImage = loadScaled(slotMap, workSize);
    QList<SceneSlot*> found;
    if (!slotsImage.isNull()) {
        for (QRgb color : g_colors) {
            const QRectF rect = boundingBox(slotsImage, color);
            if (rect.width() <= 0 || rect.height() <= 0)
                continue;
            found.append(makeSlot(rect, slotsImage.createMaskFromColor(color, Qt::MaskInColor).mirrored(false, true)));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](SceneSlot* a, SceneSlot* b) {
        return float(a->rect.width() * a->rect.height()) < float(b->rect.width() * b->rect.height());
    });
    sceneSlots.append(found);
    schemaKind = 10;
    imagesDirty = true;
}

void Scene::readPerSlotSchema(const QString& path)
{
    qDebug() << "SET NEW SCHEMA:" << path;
    const QString pattern = replaceEnding(path, "scene.png", "slot_%1.png");
    schemaImage = loadSchemaPicture(path, workSize);
    const QRgb black = qRgba(0, 0, 0, 255);
    for (int i = 1; i <= 3 && pattern != path; ++i) {
        const QString file = pattern.arg(i);
        if (!QFile::exists(file))
            break;
        const QImage picture = loadScaled(file, workSize);
        const QRectF rect = picture.isNull() ? QRectF() : boundingBox(picture, black);
        if (rect.isEmpty())
            continue;
        sceneSlots.append(makeSlot(rect, picture.mirrored(false, true).createMaskFromColor(black, Qt::MaskInColor)));
    }
    schemaKind = 20;
    imagesDirty = true;
}

// ---- transition and activation -------------------------------------------------

void Scene::setTransition(QString name)
{
    transitionEnabled = true;
    transition = name;
    const QImage mask = TransitionsManager::instance()->mask(name);
    if (mask.isNull())
        qDebug() << "SET TRANSITION: NO MASK" << name;
    if (!mask.isNull() && !QOpenGLContext::currentContext()) {
        qDebug() << "SET TRANSITION: NO GL CONTEXT" << name;
        return;
    }
    // Created before the old one goes, so the new id never reuses a name the
    // worker may still hold for this frame.
    std::unique_ptr<QOpenGLTexture> made(createTextureFromImage(mask, false));
    transitionTexture = made ? made->textureId() : 0;
    transitionMask = std::move(made);
}

void Scene::disableTransition()
{
    transitionEnabled = false;
}

void Scene::onActivate(bool on)
{
    if (!mediaAutoStart)
        return;
    for (SceneSlot* slot : sceneSlots) {
        VideoSource* source = slot->source();
        if (slot->type != "VIDEO" || !source)
            continue;
        if (on)
            source->play();
        else
            source->pause();
    }
}

void Scene::raiseWatchers()
{
    int n = watchers.load();
    while (n < 2 && !watchers.compare_exchange_weak(n, n + 1)) {
    }
}

void Scene::lowerWatchers()
{
    int n = watchers.load();
    while (n > 0 && !watchers.compare_exchange_weak(n, n - 1)) {
    }
}

// ---- layout document ---------------------------------------------------------

QJsonObject Scene::saveState()
{
    QJsonArray slotList;
    for (SceneSlot* slot : sceneSlots) {
        QJsonObject entry;
        if (VideoSource* source = slot->source()) {
            entry["videosource"] = source->getPersistentInfo();
            // A crop still waiting for the source's first picture is kept too.
            const QRectF crop = slot->cropRect.isEmpty() ? slot->pendingCrop : slot->cropRect;
            const QString text = RectFToString(crop);
            if (!text.isEmpty())
                entry["crop"] = text;
        } else {
            entry["videosource"] = QJsonValue::Null;
        }
        slotList.append(entry);
    }
    QJsonObject scene;
    scene["schema"] = schema;
    scene["slots"] = slotList;
    scene["show_border"] = showBorder;
    scene["media_auto_start"] = mediaAutoStart;
    if (transitionEnabled)
        scene["transition"] = transition;
    return scene;
}

void Scene::restoreState(const SceneLayoutDocument::SceneState& state, const SourceAdmission& admit)
{
    if (state.hasShowBorder)
        showBorder = state.showBorder;
    if (state.hasMediaAutoStart)
        mediaAutoStart = state.mediaAutoStart;
    if (state.transitionEnabled)
        setTransition(state.transition);
    else
        disableTransition();

    const int n = std::min(state.slotStates.size(), sceneSlots.size());
    for (int i = 0; i < n; ++i) {
        const SceneLayoutDocument::SlotState& entry = state.slotStates[i];
        QVariant info;
        if (!entry.hasSource || !admit || !admit(entry, &info))
            continue;
        SceneSlot* slot = sceneSlots[i];
        slot->pendingCrop = entry.crop;
        slot->insertSource(entry.type, entry.name, info);
    }
    extraFrames = 50;
}

// ---- drawing -------------------------------------------------------------------

bool Scene::failed(const char* why)
{
    if (!failureLogged)
        qDebug() << "SCENE NOT DRAWN:" << why << schema;
    failureLogged = true;
    return false;
}

bool Scene::makeFramebuffers()
{
    for (int i = 0; i < 2; ++i) {
        framebuffers[i].reset(new OutputBuffer(workSize.width(), workSize.height()));
        if (!framebuffers[i]->isValid()) {
            framebuffers[0].reset();
            framebuffers[1].reset();
            return false;
        }
        framebufferTextures[i] = framebuffers[i]->texture();
    }
    framebufferContext = QOpenGLContext::currentContext();
    emit newTextures(int(framebufferTextures[0]), int(framebufferTextures[1]));
    return true;
}

static bool tileVisible(const QImage& picture, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = x0; x < x1; ++x)
            if (qAlpha(line[x]) != 0)
                return true;
    }
    return false;
}

// Quads in unit coordinates (picture row 0 at the bottom, as uploaded) over
// the tiles of `picture` that hold a pixel which is not wholly transparent,
// joined along each row of tiles. Blended, a wholly transparent pixel leaves
// the frame as it was, so the rest need not be drawn.
static std::vector<GLfloat> visibleTiles(const QImage& image)
{
    std::vector<GLfloat> quads;
    if (image.isNull())
        return quads;
    const QImage picture = image.convertToFormat(QImage::Format_ARGB32);
    const int W = picture.width(), H = picture.height(), tile = 16;
    auto add = [&](int x0, int y0, int x1, int y1) {
        const GLfloat l = GLfloat(double(x0) / W), r = GLfloat(double(x1) / W);
        const GLfloat b = GLfloat(double(y0) / H), t = GLfloat(double(y1) / H);
        quads.insert(quads.end(), {l, b, r, b, r, t, l, t});
    };
    for (int y = 0; y < H; y += tile) {
        const int y1 = std::min(y + tile, H);
        int runStart = -1;
        for (int x = 0;; x += tile) {
            const bool inside = x < W;
            const bool visible = inside && tileVisible(picture, x, y, std::min(x + tile, W), y1);
            if (visible && runStart < 0)
                runStart = x;
            if (!visible && runStart >= 0) {
                add(runStart, y, std::min(x, W), y1);
                runStart = -1;
            }
            if (!inside)
                break;
        }
    }
    return quads;
}

// The slot's mask as the shader reads it (red above 0 lets the slot
// through): its bounding box, and whether it lets through all of that box.
static void measureMask(SceneSlot* slot)
{
    const QImage mask = slot->maskImage.convertToFormat(QImage::Format_ARGB32);
    const int W = mask.width(), H = mask.height();
    int minX = W, minY = H, maxX = -1, maxY = -1;
    qint64 through = 0;
    for (int y = 0; y < H; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < W; ++x) {
            if (qRed(line[x]) == 0)
                continue;
            ++through;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    slot->maskArea = maxX < 0 ? QRect() : QRect(QPoint(minX, minY), QPoint(maxX, maxY));
    slot->maskFillsArea = through > 0 && through == qint64(slot->maskArea.width()) * slot->maskArea.height();
}

void Scene::uploadImages()
{
    schemaTexture.reset();
    for (SceneSlot* slot : sceneSlots)
        slot->maskTexture.reset();
    schemaTexture.reset(createTextureFromImage(schemaImage, false));
    schemaQuads = visibleTiles(schemaImage);
    for (SceneSlot* slot : sceneSlots) {
        slot->maskTexture.reset(createTextureFromImage(slot->maskImage, false));
        measureMask(slot);
        if (!slot->maskTexture)
            qDebug() << "SLOT WITHOUT MASK:" << slot->rect;
    }
}

void Scene::drawSlot(SceneSlot* slot, unsigned frame)
{
    const GLuint mask = slot->maskTexture ? slot->maskTexture->textureId() : 0;
    VideoSource* source = slot->sourceForFrame(frame);
    if (!source) {
        // An empty slot darkens the background inside its area.
        filter->reset_args();
        filter->vertices = FilterDrawTexture::unitSquare;
        filter->texture = backdropBlack;
        filter->opacity = 0.3f;
    } else if (source->lastFrame == frame && (source->drawnPlanar || source->outputTexture != 0)
               && source->drawnWidth > 0 && source->drawnHeight > 0) {
        // Fitted and sampled by the picture drawn this frame, not by a size
        // a producer may be storing right now.
        const int w = source->drawnWidth, h = source->drawnHeight;
        slot->prepareMatrix(w, h, workSize.width(), workSize.height());
        filter->reset_args();
        filter->vertices = FilterDrawTexture::unitSquare;
        filter->texture = source->outputTexture;
        if (source->drawnPlanar)
            filter->planes = &source->drawnPlanes;
        filter->opacity = 1.0f;
        filter->vflip = source->drawnFlip;
        filter->matrix = &slot->fitMatrix;
        filter->cropmatrix = &slot->cropMatrix;
        filter->colormatrix = &slot->colorMatrix;
        filter->width = w;
        filter->height = h;
    } else {
        return; // no picture for this frame yet
    }
    filter->usemask = true;
    filter->mask = mask;
    // Outside its mask's box a slot leaves the frame as it is, so the
    // scissor spares shading it; a mask that fills its box need not be read.
    const bool measured = slot->maskTexture && slot->maskImage.size() == workSize
                          && workSize == QSize(filter->wswidth, filter->wsheight);
    if (measured) {
        const QRect area = slot->maskArea;
        if (area.isEmpty())
            return;
        glEnable(GL_SCISSOR_TEST);
        glScissor(area.x(), area.y(), area.width(), area.height());
        filter->usemask = !slot->maskFillsArea;
    }
    filter->draw(frame);
    if (measured)
        glDisable(GL_SCISSOR_TEST);
}

void Scene::drawSchema(unsigned frame)
{
    if (!showBorder || !schemaTexture)
        return;
    filter->reset_args();
    filter->texture = schemaTexture->textureId();
    if (schemaImage.size() == QSize(filter->wswidth, filter->wsheight) && schemaImage.size() == workSize) {
        // Drawn 1:1, only where it is not transparent.
        if (schemaQuads.empty())
            return;
        filter->vertices = schemaQuads.data();
        filter->vertexCount = GLsizei(schemaQuads.size() / 2);
        filter->nearest = true;
    } else {
        filter->vertices = FilterDrawTexture::unitSquare;
    }
    filter->draw(frame);
}

bool Scene::draw(unsigned frame)
{
    if (!glReady) {
        initializeOpenGLFunctions();
        glReady = true;
    }
    FilterSet* filters = FilterSet::current();
    filter = filters ? filters->filter.get() : nullptr;
    copier = filters ? filters->copyFilter.get() : nullptr;
    if (!filter || !copier)
        return failed("no shared drawing filter");
    if (!framebuffers[0] && !makeFramebuffers())
        return failed("framebuffer not made");

    OutputBuffer* target = framebuffers[frame % 2].get();
    currentTexture = framebufferTextures[frame % 2];
    currentFramebuffer = target->framebuffer();

    if (imagesDirty.exchange(false))
        uploadImages();

    const int W = workSize.width(), H = workSize.height();
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer());
    glViewport(-W, -H, 2 * W, 2 * H);
    // The background covers the whole frame: no clear, and no blending. An
    // opaque one drawn 1:1 is its bytes, which the driver copies unshaded.
    const unsigned opaqueBackground = backdropOpaqueFramebuffer;
    if (opaqueBackground && workSize == QSize(filter->wswidth, filter->wsheight)) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, opaqueBackground);
        QOpenGLContext::currentContext()->extraFunctions()->glBlitFramebuffer(0, 0, W, H, 0, 0, W, H,
                                                                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer());
    } else {
        copier->copyOverClear(backdropBackground, QSize(filter->wswidth, filter->wsheight), workSize);
        filter->activated = false; // the copy bound a program of its own
    }

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    filter->ensure_activated();
    for (SceneSlot* slot : sceneSlots)
        drawSlot(slot, frame);
    drawSchema(frame);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    failureLogged = false;
    return true;
}
