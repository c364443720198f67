/*
 * Mixes one programme frame per makeMix call: sources are drawn first, then the scenes that show
 * them, then the programme with its overlays, layers and logo, which is last copied to the outputs
 * and previews. Scene and overlay calls from the GUI edit a shared request record under
 * requestLock, and the worker adopts it at the start of a frame. The worker reports back through
 * shown which scenes it really has on. Scenes and overlays that own GL objects are stripped of
 * them on the worker and then deleted on the GUI thread. Mixing needs both a context and the
 * surface that setBackground makes.
 */
#include "core/MainScene.h"
#include "core/BKGManager.h"
#include "core/FilterCopy.h"
#include "core/FilterDrawTexture.h"
#include "core/FilterDrawTransition.h"
#include "core/FilterSet.h"
#include "core/IManager.h"
#include "core/LogoManager.h"
#include "core/MOSource.h"
#include "core/OutputBuffer.h"
#include "core/PreviewPictures.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "core/TextureFromImage.h"
#include "core/VideoSource.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMutexLocker>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLTexture>
#include <QThread>

#ifndef GL_PACK_INVERT_MESA
// For GL headers that lack the token. It is used only when initFirstFrame has found the extension
// in the running driver.
#define GL_PACK_INVERT_MESA 0x8758
#endif

namespace {
// One way to lay an overlay on the programme: the two factors go to glBlendFunc, the flag to the
// drawing filter.
struct OverlayBlend
{
    GLenum source;
    GLenum destination;
    bool blackFilter;
};

// The blend codes of a media overlay; unknown codes draw as code 0.
OverlayBlend overlayBlend(int code)
{
    // Code 1 adds the overlay and dims what lies below by its colour: 0.5 over 0.5 gives 0.5 + 0.5
    // * (1 - 0.5) = 0.75, and black leaves the programme unchanged. Codes 3, 4 and 5 repeat the
    // factors of 0, 1 and 2 with the black filter on.
    switch (code) {
    case 1: return {GL_ONE, GL_ONE_MINUS_SRC_COLOR, false};
    case 2: return {GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, false};
    case 3: return {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, true};
    case 4: return {GL_ONE, GL_ONE_MINUS_SRC_COLOR, true};
    case 5: return {GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, true};
    default: return {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, false};
    }
}
}

MainScene::MainScene(QSize size, QObject* parent)
    : QObject(parent),
      workSize(size),
      background(new BKGManager(size)),
      logo(new LogoManager(size)),
      layers(size)
{
    // One timeout takes the comments picture down. A newer picture restarts the timer, so only the
    // latest one's time counts.
    commentsTimer.setSingleShot(true);
    connect(&commentsTimer, &QTimer::timeout, this, &MainScene::onCommentsTimeout);
}

MainScene::~MainScene()
{
    QOpenGLContext* ctx = context.load();
    QOffscreenSurface* surf = surface.load();
    if (mixGLReleased || !glObjectsReady) {
        // No GL object is left (the video worker freed them at the engine's
        // end, or no mix ever made any): only the overlays are left to free.
        QSet<MOSource*> overlays;
        // An overlay can be in the GUI's map and in the worker's at the same time; collecting them
        // in a set deletes each one once.
        for (MOSource* o : qAsConst(mediaOverlays))
            overlays.insert(o);
        for (MOSource* o : qAsConst(mixOverlays))
            overlays.insert(o);
        for (MOSource* o : qAsConst(requests.retired))
            overlays.insert(o);
        qDeleteAll(overlays);
    } else if (ctx && surf && ctx->thread() == QThread::currentThread() && ctx->makeCurrent(surf)) {
        releaseGL();
        ctx->doneCurrent();
    } else {
        // GL objects may only be freed where their context is current; at
        // process end the driver takes them with the context.
        background->texture.release();
        logo->texture.release();
        (void)blackTexture.release();
        (void)programmeFramebuffer.release();
        (void)filters.release();
        for (auto& t : previewTargets)
            (void)t.second.release();
    }
    // The scenes still listed go with the compositor (their slots give their
    // sources back), as do those deleted while the clocks ran that no mix released.
    QList<Scene*> scenes = sceneList + releasedScenes + requests.retiredScenes + mixRetiredScenes;
    // Emptied before the deletion, so that nothing run by a scene's destructor can find a deleted
    // scene through the list.
    sceneList.clear();
    qDeleteAll(scenes);
    // Goes last, since the context may have been made current on it above.
    delete surf;
}

// For the end of the compositor's life, with the context current: background and logo are
// destroyed whole here, while releaseMixGL keeps both objects and drops just their textures.
void MainScene::releaseGL()
{
    QSet<MOSource*> overlays;
    for (MOSource* o : qAsConst(mediaOverlays))
        overlays.insert(o);
    for (MOSource* o : qAsConst(mixOverlays))
        overlays.insert(o);
    {
        QMutexLocker lock(&requestLock);
        for (MOSource* o : qAsConst(requests.retired))
            overlays.insert(o);
        // The overlays are about to be freed, so the request record must not keep pointers to
        // them.
        requests.retired.clear();
        requests.overlays.clear();
        requests.adoptedOverlays.clear();
    }
    mediaOverlays.clear();
    mixOverlays.clear();
    freeOverlays(overlays.values());
    mixOutputs.releaseAll();
    previewTargets.clear();
    layers.releaseGL();
    background.reset();
    logo.reset();
    blackTexture.reset();
    // The name is non-zero only after initFirstFrame, which also resolved the GL functions this
    // call goes through.
    if (backgroundReader)
        glDeleteFramebuffers(1, &backgroundReader);
    backgroundReader = 0;
    programmeFramebuffer.reset();
    filters.reset();
}

void MainScene::releaseMixGL()
{
    // Taking the context out first makes later makeMix calls return early. It also tells
    // deleteScene that no worker will release scenes any more, so they can be deleted directly.
    QOpenGLContext* ctx = context.exchange(nullptr);
    QOffscreenSurface* surf = surface.load();
    if (!ctx || !surf || !glObjectsReady)
        return;
    if (!ctx->makeCurrent(surf)) {
        reportNotCurrent();
        return;
    }
    // The overlays' own lists stay for the GUI thread, which deletes them.
    QSet<MOSource*> overlays;
    for (MOSource* o : qAsConst(mixOverlays))
        overlays.insert(o);
    {
        QMutexLocker lock(&requestLock);
        for (MOSource* o : qAsConst(requests.retired))
            overlays.insert(o);
    }
    for (MOSource* o : overlays)
        o->releaseGL();
    for (Scene* scene : qAsConst(mixScenes))
        scene->releaseGL();
    {
        QMutexLocker lock(&requestLock);
        // Scenes retired since the last frame were not adopted yet. No further frame will take
        // them, so they join the list that is released just below.
        mixRetiredScenes += requests.retiredScenes;
        requests.retiredScenes.clear();
    }
    releaseRetiredScenes(true);
    mixOutputs.releaseAll();
    layers.releaseGL();
    // These objects live on for the GUI thread, which may be using them now, so each texture is
    // dropped under its layer's own lock. The zeroed name marks that there is nothing to draw.
    for (PictureLayer* layer : {static_cast<PictureLayer*>(background.get()), static_cast<PictureLayer*>(logo.get())}) {
        QMutexLocker lock(&layer->mutex);
        layer->texture.reset();
        layer->textureId = 0;
    }
    blackTexture.reset();
    if (backgroundReader)
        glDeleteFramebuffers(1, &backgroundReader);
    backgroundReader = 0;
    programmeFramebuffer.reset();
    // The current set is shared by everything that draws. It is cleared only if it is this
    // compositor's, so that another one's set stays in place.
    if (FilterSet::current() == filters.get())
        FilterSet::setCurrent(nullptr);
    filters.reset();
    filter = nullptr;
    ctx->doneCurrent();
    // With these two flags the destructor knows that no GL object is left and deletes the overlays
    // without needing a context.
    glObjectsReady = false;
    mixGLReleased = true;
}

unsigned MainScene::programmeTexture() const
{
    // 0 until the first mix has made the framebuffer, and again after it was released.
    return programmeFramebuffer ? programmeFramebuffer->texture() : 0;
}

// ---- engine calls ------------------------------------------------------------

void MainScene::setMixContext(QOpenGLContext* ctx)
{
    context.store(ctx);
}

void MainScene::setBackground(QString path)
{
    // Made once and kept for later calls. makeMix does nothing while it is absent, so
    // setBackground has to be called before the first mix.
    if (!surface.load()) {
        // An offscreen surface must be made on the GUI thread.
        auto* s = new QOffscreenSurface();
        s->setFormat(QSurfaceFormat::defaultFormat());
        s->create();
        surface.store(s);
    }
    background->setBackground(path);
}

void MainScene::refreshLogo(QString file, QString position, int percent)
{
    logo->refreshLogo(file, position, percent);
}

void MainScene::stopLoadingPictures()
{
    background->stopLoading();
    logo->stopLoading();
}

bool MainScene::waitForLayerPictures(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Both waits share one budget: if the background takes 700 of 1000 ms, the logo gets 300, and
    // never a negative time. If the background fails to arrive, the logo is not waited for.
    return background->waitForPicture(timeoutMs)
           && logo->waitForPicture(int(qMax<qint64>(0, timeoutMs - clock.elapsed())));
}

// The edit and the new version number are made under one lock, so the worker sees both or neither.
// Keep the change short: while it runs, adoptRequests finds the lock taken and leaves all requests
// for a later frame. Several changes made between two frames are adopted together.
void MainScene::changeRequests(const std::function<void(Requests&)>& change)
{
    QMutexLocker lock(&requestLock);
    change(requests);
    ++requests.version;
}

void MainScene::setIgnoreOptimization(bool on)
{
    changeRequests([on](Requests& r) { r.ignoreOptimization = on; });
}

// ---- scenes (GUI thread) -------------------------------------------------------

Scene* MainScene::addScene(QString schema)
{
    auto* scene = new Scene(workSize, nullptr);
    scene->setSchema(schema);
    sceneList.append(scene);
    // The worker gets a copy, so it can walk its list while the GUI goes on editing sceneList.
    const QList<Scene*> list = sceneList;
    changeRequests([&list](Requests& r) { r.scenes = list; });
    return scene;
}

// Takes the scene out of the list without freeing it; deleteScene is the call that also gives it
// up for deletion.
void MainScene::removeScene(Scene* scene)
{
    sceneList.removeAll(scene);
    const QList<Scene*> list = sceneList;
    changeRequests([&list](Requests& r) { r.scenes = list; });
}

void MainScene::deleteScene(Scene* scene)
{
    if (!scene)
        return;
    // Unlisted before it is retired. A worker that adopts between the two steps still has the
    // scene out of mixScenes by the time it is asked to release it.
    removeScene(scene);
    changeRequests([scene](Requests& r) { r.retiredScenes.append(scene); });
    // Without a mixing context no worker draws it: it goes at once.
    if (!context.load())
        deleteReleasedScenes();
}

void MainScene::releaseRetiredScenes(bool all)
{
    QList<Scene*> done;
    for (auto it = mixRetiredScenes.begin(); it != mixRetiredScenes.end();) {
        Scene* s = *it;
        // A scene that is on air or taking part in a transition stays until a later frame no
        // longer shows it, even though it has left the list. With all set, at the end of mixing,
        // nothing is held back.
        if (!all && (s == currentScene || s == nextScene || mixScenes.contains(s))) {
            ++it;
            continue;
        }
        // The GL objects go here, where the context is current; the scene itself is handed over
        // for deletion.
        s->releaseGL();
        done.append(s);
        it = mixRetiredScenes.erase(it);
    }
    if (done.isEmpty())
        return;
    {
        QMutexLocker lock(&releasedLock);
        releasedScenes += done;
    }
    // Queued, so the deletion runs in the compositor's own thread and not in the worker's.
    QMetaObject::invokeMethod(this, [this] { deleteReleasedScenes(); }, Qt::QueuedConnection);
}

void MainScene::deleteReleasedScenes()
{
    QList<Scene*> done;
    {
        QMutexLocker lock(&releasedLock);
        // Swapped out so that the destructors run without the lock, which the worker may want
        // meanwhile.
        done.swap(releasedScenes);
    }
    if (!context.load()) {
        // No worker takes requests any more (or ever did).
        QMutexLocker lock(&requestLock);
        done += requests.retiredScenes;
        requests.retiredScenes.clear();
        done += mixRetiredScenes;
        mixRetiredScenes.clear();
    }
    qDeleteAll(done);
}

void MainScene::syncActiveView()
{
    // Once the worker has taken every switch, its view (which knows when a
    // transition ended) is the true one; until then the GUI's own is.
    QMutexLocker lock(&shownLock);
    // If the GUI has made switch 5 and the worker has published 4, its view does not know of the
    // last switch yet and is ignored.
    if (shown.serial == requestSerial) {
        guiCurrent = shown.current;
        guiNext = shown.next;
    }
}

void MainScene::setActiveScene(Scene* scene)
{
    // Brought up to date first, so that the scenes told to go inactive below are the ones really
    // shown, for example after a transition has ended.
    syncActiveView();
    if (guiCurrent)
        guiCurrent->onActivate(false);
    if (guiNext)
        guiNext->onActivate(false);
    const bool withTransition = scene && scene->transitionEnabled;
    if (!scene) {
        guiCurrent = guiNext = nullptr;
    } else if (withTransition) {
        // The outgoing scene stays in guiCurrent until the worker reports the end of the
        // transition.
        guiNext = scene;
    } else {
        guiCurrent = scene;
        guiNext = nullptr;
    }
    // Comes after the calls with false, so a scene that is set again while on air ends up active.
    if (scene)
        scene->onActivate(true);
    const quint64 serial = ++requestSerial;
    changeRequests([=](Requests& r) {
        // Appended, not overwritten: a cut to one scene followed by a transition to another within
        // the same frame must start that transition from the first.
        r.activeScene.append(ActiveRequest{scene, withTransition});
        r.serial = serial;
    });
}

void MainScene::setActiveSceneByIndex(int index)
{
    if (index < 0 || index >= sceneList.size())
        return;
    setActiveScene(sceneList.at(index));
}

void MainScene::get_scenes_info(QJsonArray* array)
{
    syncActiveView();
    // One flag per scene in list order. During a transition the outgoing scene is still the one
    // marked true.
    for (Scene* s : sceneList)
        array->append(s == guiCurrent);
}

// ---- media overlays (GUI thread) ---------------------------------------------------

void MainScene::addMediaOverlay(const QString& name, MOSource* overlay)
{
    if (!overlay)
        return;
    // A name holds one overlay. The earlier one is taken down and freed before the new one is
    // filed, so its pointer must not be used afterwards.
    if (mediaOverlays.contains(name))
        removeMediaOverlay(name);
    mediaOverlays.insert(name, overlay);
    const QMap<QString, MOSource*> map = mediaOverlays;
    changeRequests([&map](Requests& r) { r.overlays = map; });
}

void MainScene::removeMediaOverlay(const QString& name)
{
    MOSource* overlay = mediaOverlays.take(name);
    if (!overlay)
        return;
    const QMap<QString, MOSource*> map = mediaOverlays;
    bool adopted = false;
    changeRequests([&](Requests& r) {
        r.overlays = map;
        // Asked under the request lock, so the worker cannot adopt the overlay between the answer
        // and the act. An adopted one may be in the frame being drawn and is left for the worker
        // to free.
        adopted = r.adoptedOverlays.remove(overlay);
        if (adopted)
            r.retired.append(overlay);
    });
    // One the worker never took has no textures and is in no frame.
    if (!adopted)
        delete overlay;
}

// ---- layers (GUI thread) ---------------------------------------------------------

void MainScene::setSubtitlesImage(QImage img, int duration, int x, int y)
{
    layers.setSubtitlesImage(img, duration, x, y);
}

void MainScene::setSubtitlesOffset(int dx, int dy)
{
    layers.setSubtitlesOffset(dx, dy);
}

bool MainScene::setScrollingText(QImage textImage, QImage backgroundImage, int repeatCount, int speed,
                                 int marginLeft, int marginRight, int marginBottom)
{
    return layers.setScrollingText(textImage, backgroundImage, repeatCount, speed, marginLeft,
                                   marginRight, marginBottom);
}

void MainScene::setOverlayImage(QImage img)
{
    layers.setOverlayImage(img);
}

void MainScene::setCommentsOverlayImage(QImage img, int durationSec)
{
    // An empty picture takes the comments down at once, and the timer is stopped so that it does
    // not fire later for nothing.
    if (img.isNull()) {
        commentsTimer.stop();
        layers.setCommentsImage(QImage(), 0, QElapsedTimer());
        return;
    }
    // The fade is added to the time asked for: 5 seconds become 5000 ms plus commentsFade. The
    // layers get the same interval and a clock started together with the timer, so the picture's
    // course and its removal agree.
    const int interval = durationSec * 1000 + OverlayLayers::commentsFade;
    commentsTimer.start(interval);
    QElapsedTimer clock;
    clock.start();
    layers.setCommentsImage(img, interval, clock);
}

void MainScene::onCommentsTimeout()
{
    layers.setCommentsImage(QImage(), 0, QElapsedTimer());
}

// ---- the mix (video worker) ---------------------------------------------------

void MainScene::reportNotCurrent()
{
    // Once per run of failures: the clock would write it 25 times a second.
    if (notCurrentReported)
        return;
    notCurrentReported = true;
    qDebug() << "MIX CONTEXT NOT CURRENT";
}

bool MainScene::init_opengl()
{
    QOpenGLContext* ctx = context.load();
    if (!ctx->makeCurrent(surface.load())) {
        reportNotCurrent();
        return false;
    }
    programmeFramebuffer.reset(createIOSurfaceAndFBO(workSize.width(), workSize.height()));
    filters.reset(new FilterSet);
    FilterSet::setCurrent(filters.get());
    // A borrowed pointer into the filter set, valid only as long as filters holds it; releaseMixGL
    // clears both.
    filter = filters->filter.get();
    const int id = int(programmeFramebuffer->texture());
    emit newTextures(id, id);
    ctx->doneCurrent();
    // Set only on success, so after a failure the next makeMix tries again.
    glObjectsReady = true;
    return true;
}

// Runs once, with the context current, before anything in the frame calls GL through this class.
void MainScene::initFirstFrame()
{
    glFunctionsReady = true;
    initializeOpenGLFunctions();
    QImage black(workSize, QImage::Format_RGB32);
    black.fill(Qt::black);
    blackTexture.reset(createTextureFromImage(black, false));
    glGenFramebuffers(1, &backgroundReader);
    // Decides whether readPreviews may let the driver turn the rows while reading, or has to do it
    // with a copy pass.
    packInvert = QOpenGLContext::currentContext()->hasExtension("GL_MESA_pack_invert");
}

void MainScene::adoptRequests()
{
    if (!requestLock.tryLock())
        return; // the GUI is writing: keep this frame as it was
    QVector<ActiveRequest> switches;
    QList<MOSource*> retired;
    // An unchanged version means nothing was asked since the last adoption, so the worker's own
    // copies stay as they are.
    if (requests.version != adoptedVersion) {
        adoptedVersion = requests.version;
        mixScenes = requests.scenes;
        mixOverlays = requests.overlays;
        // From here on these overlays may own textures, so removeMediaOverlay retires them for the
        // worker and does not delete them itself.
        for (MOSource* o : qAsConst(mixOverlays))
            requests.adoptedOverlays.insert(o);
        retired.swap(requests.retired);
        mixRetiredScenes += requests.retiredScenes;
        requests.retiredScenes.clear();
        ignoreOptimization = requests.ignoreOptimization;
        switches.swap(requests.activeScene);
        appliedSerial = requests.serial;
    }
    requestLock.unlock();
    // Done after unlocking so that the GUI is not held up by GL work. The new mixOverlays is
    // already in place, so the frame no longer refers to these.
    freeOverlays(retired);
    for (const ActiveRequest& r : switches)
        applyActiveRequest(r);
    if (!switches.isEmpty())
        shownDirty = true;
}

void MainScene::applyActiveRequest(const ActiveRequest& r)
{
    // With both scenes cleared, composeProgramme falls back to the background picture.
    if (!r.scene) {
        transitionStart = -1;
        nextScene = currentScene = nullptr;
    } else if (r.withTransition) {
        // A transition still running is replaced: the new one starts from currentScene, not from
        // the scene that was coming in.
        nextScene = r.scene;
        // Counted from the frame before the first one that shows it, so
        // that frame has progress 1/25 (-1 would mean no transition).
        transitionStart = frameNumber > 0 ? int(frameNumber) - 1 : 0;
    } else {
        currentScene = r.scene;
        nextScene = nullptr;
        transitionStart = -1;
    }
}

void MainScene::publishShown()
{
    // The worker does not wait for the GUI. If the lock is taken, shownDirty stays set and the
    // next frame tries again.
    if (!shownDirty || !shownLock.tryLock())
        return;
    shown.serial = appliedSerial;
    shown.current = currentScene;
    shown.next = nextScene;
    shownLock.unlock();
    shownDirty = false;
}

void MainScene::drawSources()
{
    for (Scene* scene : qAsConst(mixScenes)) {
        for (SceneSlot* slot : qAsConst(scene->sceneSlots)) {
            // The slot keeps the settings it takes here for the whole frame,
            // so the source drawn is the one its scene composes.
            VideoSource* source = slot->sourceForFrame(frameNumber);
            // A source that sits in several slots needs drawing just once per frame; the frame
            // number it carries tells that it has been done.
            if (!source || source->lastFrame == frameNumber)
                continue;
            source->drawForMix(frameNumber);
        }
    }
}

unsigned MainScene::opaqueBackgroundReader()
{
    const QOpenGLTexture* t = background->texture.get();
    // The background can be copied pixel for pixel only if it is opaque and exactly as large as
    // the programme. In other cases 0 is returned, meaning there is no framebuffer to copy from.
    if (!backgroundReader || !t || !background->opaque || t->width() != workSize.width()
        || t->height() != workSize.height())
        return 0;
    // Attached afresh every frame: a remade background may carry the name of
    // the texture attached before.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, backgroundReader);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, t->textureId(), 0);
    const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return complete ? backgroundReader : 0;
}

void MainScene::freeOverlays(const QList<MOSource*>& overlays)
{
    for (MOSource* o : overlays) {
        // Has to come before deleteLater, because the destructor then runs in a thread where this
        // context is not current.
        o->releaseGL();
        // The overlay and its player belong to the GUI thread.
        if (o->thread() == QThread::currentThread())
            delete o;
        else
            o->deleteLater();
    }
}

void MainScene::prepareMediaOverlays(unsigned long long tick)
{
    overlayDraws.clear();
    // The map is walked in name order, which is also the stacking order: an overlay named "b" is
    // drawn over one named "a".
    for (MOSource* o : qAsConst(mixOverlays)) {
        if (!o->active || !o->hasPicture)
            continue;
        int w = 0, h = 0;
        bool flip = false;
        // Pictures are fetched now and composed later, since fetching may bind other programs and
        // framebuffers. The size, flip and blend code noted here stay fixed for this frame.
        if (o->draw(tick, frameNumber, &w, &h, &flip))
            overlayDraws.append(OverlayDraw{o->textureId, w, h, flip, o->blendMode});
    }
}

void MainScene::drawMediaOverlays()
{
    if (overlayDraws.isEmpty())
        return;
    glEnable(GL_BLEND);
    for (const OverlayDraw& d : qAsConst(overlayDraws)) {
        const OverlayBlend b = overlayBlend(d.blendMode);
        glBlendFunc(b.source, b.destination);
        filter->ensure_activated();
        filter->vertices = FilterDrawTexture::unitSquare;
        filter->texture = d.texture;
        filter->vflip = d.vflip;
        filter->width = d.width;
        filter->height = d.height;
        filter->blackfilter = b.blackFilter;
        filter->draw(frameNumber);
    }
    // Puts back the ordinary alpha factors, so the last overlay's blend code does not carry over
    // to later drawing.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
}

void MainScene::drawScenes()
{
    drawnScenes.clear();
    // With three or more scenes, those not shown, watched or owed extra frames are not drawn at
    // all. With one or two, the idle ones are still refreshed now and then.
    const bool optimize = mixScenes.size() > 2 && !ignoreOptimization;
    int idle = 0;
    for (Scene* scene : qAsConst(mixScenes)) {
        scene->skippedByOptimization = optimize;
        bool draw = false;
        if (scene == currentScene || scene == nextScene || scene->watchers > 0 || ignoreOptimization) {
            draw = true;
        } else if (scene->extraFrames > 0) {
            // Frames still owed to a scene that is not shown, counted down one per mix.
            draw = true;
            scene->extraFrames -= 1;
        } else if (!optimize) {
            // Only its thumbnail shows it: a few pictures a second, spread
            // so that two idle scenes do not fall on the same mix.
            draw = (frameNumber + unsigned(idle)) % idleSceneInterval == 0;
            // Counts just the scenes that reach this branch, which gives each its own offset: at
            // frame 10 the first tests 10 against the interval, the second 11.
            ++idle;
        }
        if (draw) {
            scene->draw(frameNumber);
            // readPreviews consults this list and reads a scene's thumbnail only in frames where
            // the scene was drawn.
            drawnScenes.append(scene);
        }
    }
}

void MainScene::composeProgramme()
{
    const int W = workSize.width(), H = workSize.height();
    glBindFramebuffer(GL_FRAMEBUFFER, programmeFramebuffer->framebuffer());
    // With this doubled and shifted viewport, coordinates 0 to 1 cover the whole picture: for W =
    // 1920, 0 lands on pixel 0, 0.5 on 960 and 1 on 1920.
    glViewport(-W, -H, 2 * W, 2 * H);
    glDisable(GL_BLEND);

    const GLuint outgoing = currentScene ? currentScene->currentTexture : backgroundTexture;
    // Binding the scene for reading leaves the programme bound for drawing, which is what the blit
    // needs. Afterwards the programme is bound for both again.
    if (transitionStart == -1 && currentScene && currentScene->currentFramebuffer) {
        // Same size and byte order: the driver copies the bytes, with no shading.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, currentScene->currentFramebuffer);
        QOpenGLContext::currentContext()->extraFunctions()->glBlitFramebuffer(
            0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, programmeFramebuffer->framebuffer());
    } else if (transitionStart == -1) {
        filters->copyFilter->copy(outgoing, workSize, workSize, false);
        // The copy pass bound another program. Clearing the flag makes the next ensure_activated
        // bind this filter again.
        filter->activated = false;
    } else {
        FilterDrawTransition* t = filters->transitionFilter.get();
        t->activate();
        t->vertices = FilterDrawTexture::unitSquare;
        t->textureA = outgoing;
        // nextScene is set whenever transitionStart is not -1: applyActiveRequest and makeMix
        // change the two together.
        t->textureB = nextScene->currentTexture;
        t->maskTexture = nextScene->transitionTexture;
        // For a length of 25 and a start of 99, frame 112 gives 13 / 25 = 0.52 and frame 124 gives
        // 1. At frame 125 makeMix has already made the new scene the current one.
        t->progress = float(frameNumber - unsigned(transitionStart)) / float(transitionLength);
        t->width = W;
        t->height = H;
        t->draw(frameNumber);
        filter->activated = false;
    }

    // Painted from bottom to top: the media overlays over the scene, the layers over them and the
    // logo above everything.
    drawMediaOverlays();
    filter->ensure_activated();
    layers.draw(filter, frameNumber);
    drawLogo();
}

void MainScene::drawLogo()
{
    // The GUI may be replacing the logo right now: then the placement read
    // last frame is drawn once more.
    if (logo->mutex.tryLock()) {
        logoVisible = logo->visible;
        logoMatrix = logo->matrix;
        logoSize = QSize(logo->logoWidth, logo->logoHeight);
        logo->mutex.unlock();
    }
    if (!logoVisible || !logo->textureId)
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    filter->ensure_activated();
    filter->vertices = FilterDrawTexture::unitSquare;
    filter->texture = logo->textureId;
    // The filter gets a pointer, so it is given the worker's own copy, which the GUI does not
    // write to while the logo is drawn.
    filter->matrix = &logoMatrix;
    filter->width = logoSize.width();
    filter->height = logoSize.height();
    filter->draw(frameNumber);
    glDisable(GL_BLEND);
}

void MainScene::renderOutputs(bool air, PixelBuffer** airBuffer, int airWidth, int airHeight, bool rec,
                              PixelBuffer** recBuffer, int recWidth, int recHeight, bool ndi,
                              PixelBuffer** ndiBuffer, bool call, PixelBuffer** callBuffer, int callWidth,
                              int callHeight)
{
    OutputBuffer* programme = programmeFramebuffer.get();
    const int W = workSize.width(), H = workSize.height();
    auto render = [&](MixOutputs::Kind kind, int w, int h) {
        return mixOutputs.render(kind, w, h, programme, filters->copyFilter.get(), frameNumber);
    };
    if (ndi && ndiBuffer)
        *ndiBuffer = render(MixOutputs::NDI, W, H);
    if (call && callBuffer)
        *callBuffer = render(MixOutputs::Call, callWidth, callHeight);
    // Recording that is on but passes no buffer pointer keeps its target and renders nothing this
    // time. The target is released only when recording is off.
    if (rec && recBuffer)
        *recBuffer = render(MixOutputs::Rec, recWidth, recHeight);
    else if (!rec)
        mixOutputs.release(MixOutputs::Rec);
    if (air && airBuffer) {
        *airBuffer = render(MixOutputs::Air, airWidth, airHeight);
    } else if (!air) {
        filter->deactivate();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Waits until the GPU has carried out the commands given so far, so that the air target is
        // not released while still being written.
        glFinish();
        mixOutputs.release(MixOutputs::Air);
    }
}

void MainScene::readPreviews()
{
    // Only the engine's own compositor serves the windows: the texture
    // names are those of its share group.
    if (!global_manager || global_manager->getMainScene() != this)
        return;
    const auto wanted = PreviewPictures::instance().wanted();
    if (wanted.isEmpty()) {
        // With no window asking, the scaled targets are given up at once.
        previewTargets.clear();
        return;
    }
    // The copy passes below bind their own program, so this filter is switched off properly first.
    if (filter->activated)
        filter->deactivate();
    glDisable(GL_BLEND);
    QHash<QString, QImage> made; // views asking the same share one read-back
    std::map<std::pair<int, int>, bool> used;
    for (const auto& entry : wanted) {
        const PreviewPictures::Want& w = entry.second;
        const std::pair<int, int> sizeKey(w.size.width(), w.size.height());
        used[sizeKey] = true; // kept while wanted, drawn this frame or not
        unsigned texture = w.texture;
        QSize from = workSize;
        GLuint framebuffer = 0; // where the compositor's own picture is, when it has one
        // The programme and the scenes have framebuffers that may be read directly; a source is
        // known only by its texture and goes through a copy pass.
        if (texture == programmeTexture()) {
            framebuffer = programmeFramebuffer->framebuffer();
        } else {
            Scene* owner = nullptr;
            for (Scene* s : qAsConst(mixScenes))
                if (s->ownsTexture(texture))
                    owner = s;
            if (owner) {
                // A scene's thumbnail follows the frames it draws, in
                // whichever of its two framebuffers.
                if (!drawnScenes.contains(owner))
                    continue;
                texture = owner->currentTexture;
                framebuffer = owner->currentFramebuffer;
            } else {
                // A source's texture has its own size, and may be gone.
                GLint tw = 0, th = 0;
                glBindTexture(GL_TEXTURE_RECTANGLE, texture);
                QOpenGLContext::currentContext()->extraFunctions()->glGetTexLevelParameteriv(
                    GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &tw);
                QOpenGLContext::currentContext()->extraFunctions()->glGetTexLevelParameteriv(
                    GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &th);
                glBindTexture(GL_TEXTURE_RECTANGLE, 0);
                // A texture that has been deleted reports no size, and this view is skipped for
                // the frame.
                if (tw <= 0 || th <= 0)
                    continue;
                from = QSize(tw, th);
            }
        }
        // Texture 17 wanted at 320x180 with the top row first gives "17/320x180/1". The row order
        // is part of the key because it changes the pixels.
        const QString key = QString("%1/%2x%3/%4").arg(texture).arg(w.size.width()).arg(w.size.height()).arg(w.topRowFirst);
        auto done = made.constFind(key);
        if (done != made.constEnd()) {
            PreviewPictures::instance().deliver(entry.first, w, *done, frameNumber);
            continue;
        }
        // Wanted at its own size, the compositor's picture is read straight
        // from its framebuffer: a 1:1 copy pass would shade every pixel.
        const bool turn = !w.topRowFirst;
        // Any scaling needs the copy pass. Turning the rows needs it too, unless the driver can
        // reverse them while reading.
        const bool direct = framebuffer && w.size == from && (!turn || packInvert);
        if (direct) {
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        } else {
            // Targets are kept from frame to frame by size, so two views of the same size draw
            // into the same one in turn.
            std::unique_ptr<OutputBuffer>& target = previewTargets[sizeKey];
            if (!target)
                target.reset(new OutputBuffer(w.size.width(), w.size.height()));
            if (!target->isValid())
                continue;
            glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer());
            glViewport(-w.size.width(), -w.size.height(), 2 * w.size.width(), 2 * w.size.height());
            // Read back in GL's row order, so turned here when the texture
            // keeps the top row last.
            filters->copyFilter->copy(texture, from, w.size, turn);
        }
        QImage picture(w.size, QImage::Format_ARGB32);
        // Four bytes per pixel make every row a multiple of 4, so the rows read back match those
        // of the image without padding.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (direct && turn)
            glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
        glReadPixels(0, 0, w.size.width(), w.size.height(), GL_BGRA, GL_UNSIGNED_BYTE, picture.bits());
        // This is a setting of the context, so it is put back before the next picture, which may
        // need no turning.
        if (direct && turn)
            glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
        // Shown as it goes on air: opaque, whatever alpha the passes left.
        for (int y = 0; y < picture.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] |= 0xff000000u;
        }
        made.insert(key, picture);
        PreviewPictures::instance().deliver(entry.first, w, picture, frameNumber);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Sizes that no view asked for in this frame lose their target; erase gives the next entry to
    // go on with.
    for (auto it = previewTargets.begin(); it != previewTargets.end();)
        it = used.count(it->first) ? std::next(it) : previewTargets.erase(it);
}

void MainScene::makeMix(unsigned long long tick,
                        bool air, PixelBuffer** airBuffer, int airWidth, int airHeight,
                        bool rec, PixelBuffer** recBuffer, int recWidth, int recHeight,
                        bool ndi, PixelBuffer** ndiBuffer,
                        bool call, PixelBuffer** callBuffer, int callWidth, int callHeight)
{
    QOffscreenSurface* surf = surface.load();
    QOpenGLContext* ctx = context.load();
    // On this and the other early returns the output pointers are left as the caller set them.
    if (!global_manager || !surf || !surf->isValid() || !ctx)
        return;
    if (!glObjectsReady) {
        if (!ctx->isValid() || !init_opengl())
            return;
        // Wraps to 0 at the increment below, so the first frame after setup is number 0.
        frameNumber = unsigned(-1);
    }
    // init_opengl gave the context up again, so the first frame also has to take it here.
    if (!ctx->makeCurrent(surf)) {
        reportNotCurrent();
        return;
    }
    notCurrentReported = false;

    // Counted only once the context is current, so ticks that failed do not use up frames of a
    // transition.
    ++frameNumber;
    // Needs the current context, because overlays retired by the GUI lose their textures in it. A
    // switch adopted here takes effect in this same frame.
    adoptRequests();
    // The frame with progress 1 is still drawn as a transition; the swap comes one frame later and
    // is then published to the GUI.
    if (transitionStart != -1 && frameNumber > unsigned(transitionStart + transitionLength)) {
        transitionStart = -1;
        currentScene = nextScene;
        nextScene = nullptr;
        shownDirty = true;
    }
    if (!glFunctionsReady)
        initFirstFrame();

    layers.adopt(frameNumber);
    layers.upload();
    logo->beforeDraw(tick);
    background->beforeDraw(tick);
    backgroundTexture = background->textureId;

    // From the first slot read to the last: a source taken out of a slot
    // meanwhile is given back to the registry only after this.
    SceneSlot::mixFrameBegins();
    drawSources();
    prepareMediaOverlays(tick);
    filter->activated = false; // the sources bound programs of their own
    // Must come before drawScenes, as the backdrop is shared by all scenes and its texture may
    // have been remade in this frame.
    Scene::setBackdrop(backgroundTexture, blackTexture ? blackTexture->textureId() : 0, opaqueBackgroundReader());
    drawScenes();
    SceneSlot::mixFrameEnds();
    // Works from the pictures the scenes have just made, so no slot is read any more at this
    // point.
    composeProgramme();
    renderOutputs(air, airBuffer, airWidth, airHeight, rec, recBuffer, recWidth, recHeight, ndi, ndiBuffer, call,
                  callBuffer, callWidth, callHeight);
    readPreviews();
    // Leave the program unbound: previews and sources use other programs.
    if (filter->activated)
        filter->deactivate();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    publishShown();
    // Left to the end, when the frame has no more use for these scenes' textures but the context
    // is still current to free them.
    releaseRetiredScenes(false);
    emit afterDraw(frameNumber);
    glFlush();
    ctx->doneCurrent();
}
