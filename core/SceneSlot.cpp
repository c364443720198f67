#include "core/SceneSlot.h"
#include "core/EngineFactory.h"
#include "core/IManager.h"
#include "core/VideoSource.h"

#include <QDebug>
#include <QMetaObject>
#include <QOpenGLTexture>
#include <QStringList>
#include <QTimer>
#include <atomic>

// Frames the video worker has begun and ended reading slots.
static std::atomic<quint64> framesBegun{0};
static std::atomic<quint64> framesEnded{0};

// How often the GUI looks again for a source it still has to give back.
static const int kGiveBackRetryMs = 10;

void SceneSlot::mixFrameBegins()
{
    framesBegun.fetch_add(1);
}

void SceneSlot::mixFrameEnds()
{
    framesEnded.fetch_add(1);
}

SceneSlot::SceneSlot(QRectF r, QObject* parent)
    : QObject(parent), rect(r), published(std::make_shared<Settings>())
{
}

SceneSlot::~SceneSlot()
{
    // Nothing can call us back to give them later.
    for (const Retired& r : qAsConst(retired))
        if (global_manager)
            global_manager->delSource(r.name);
}

static void engineLog(const QString& text)
{
    qDebug() << text;
    if (global_manager)
        global_manager->logger_str(text);
}

// ---- GUI side -------------------------------------------------------------------

void SceneSlot::publish()
{
    auto s = std::make_shared<Settings>();
    s->serial = ++serial;
    s->source = guiSource;
    s->geometry.area = rect;
    s->geometry.centerX = centerX;
    s->geometry.centerY = centerY;
    s->geometry.aspectMode = wholeAspectMode;
    s->geometry.cropKind = cropKind;
    s->geometry.crop = cropRequest;
    s->geometry.captureSize = captureSize;
    s->colorMatrix = colorSetting;
    std::atomic_store(&published, std::shared_ptr<const Settings>(std::move(s)));
}

// Called after the settings without the source were published: every frame
// begun from here on draws from them, so the source is free once the frames
// begun before have ended.
void SceneSlot::giveBack(const QString& sourceName)
{
    retired.append(Retired{framesBegun.load(), sourceName});
    giveBackDue();
}

void SceneSlot::giveBackDue()
{
    const quint64 ended = framesEnded.load();
    while (!retired.isEmpty() && retired.first().frame <= ended) {
        const QString sourceName = retired.takeFirst().name;
        if (global_manager)
            global_manager->delSource(sourceName);
    }
    if (retired.isEmpty() || retryPending)
        return;
    retryPending = true;
    QTimer::singleShot(kGiveBackRetryMs, this, [this] {
        retryPending = false;
        giveBackDue();
    });
}

bool SceneSlot::acceptCrop(const QRectF& r)
{
    if (!SlotGeometry::isFinite(r) || (r.width() > 0 && r.height() > 0 && !SlotGeometry::insideArea(r))) {
        engineLog("CROP REFUSED: " + SlotGeometry::cropText(r) + (name.isEmpty() ? QString() : " " + name));
        return false;
    }
    return true;
}

void SceneSlot::insertSource(QString t, QString n, QVariant info)
{
    engineLog("INSERT source:" + t + "  " + n);
    const QString previousName = name;
    const bool previousHeld = holdsUse;
    type = t;
    name = n;

    if (sourceObject)
        disconnect(sourceObject, nullptr, this, nullptr);
    QObject* object = global_manager ? global_manager->addSource(t, n, info) : nullptr;
    sourceObject = object;
    VideoSource* video = dynamic_cast<VideoSource*>(object);

    // The image source learns its file from the slot, not from the registry.
    if (t == "IMAGE" && object
        && !QMetaObject::invokeMethod(object, "setFile", Qt::DirectConnection, Q_ARG(QString, n)))
        qDebug() << "SLOT: IMAGE SOURCE WITHOUT setFile" << n;

    centerX = true;
    centerY = true;
    int mode = Qt::KeepAspectRatio;
    if (t == "CAM") {
        // The device string is "<name>#msp#<unique id>"; the model is looked
        // up by the unique id.
        const QStringList parts = n.split("#msp#", Qt::KeepEmptyParts);
        const QString model =
            EngineFactory::deviceModel ? EngineFactory::deviceModel(parts.size() > 1 ? parts[1] : parts[0]) : QString();
        qDebug() << n << " model:" << model;
        engineLog("camera:" + n + " model:" + model);
        mode = model.contains("iOS Device") ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding;
    } else if (t == "CALL" || t == "IMAGE") {
        mode = Qt::KeepAspectRatioByExpanding;
    }
    aspectMode = mode;
    defaultAspectMode = mode;
    wholeAspectMode = mode;
    guiSource = video;
    holdsUse = video != nullptr;

    // A restored crop is measured against the first picture, like any other.
    cropKind = SlotGeometry::NoCrop;
    const QRectF pending = pendingCrop;
    pendingCrop = QRectF();
    if (pending.width() > 0 && pending.height() > 0 && acceptCrop(pending)) {
        cropRect = pending;
        cropRequest = pending;
        cropKind = SlotGeometry::AreaCrop;
        aspectMode = Qt::KeepAspectRatio;
    }

    const bool screenArea = t == "SCREEN" && n.startsWith("SCREENAREA_");
    if (screenArea) {
        qDebug() << "ASPECT RATIO FOR SCREENAREA";
        aspectMode = Qt::KeepAspectRatioByExpanding;
        wholeAspectMode = aspectMode;
    }
    publish();
    if (previousHeld)
        giveBack(previousName);

    emit newSource();

    if (screenArea && object)
        followCaptureArea(object);
}

// The screen source announces area moves with newCaptureArea(QRect, QRect)
// and keeps the last area and the screen rectangle as the properties
// "captureArea" and "screenRect".
void SceneSlot::followCaptureArea(QObject* screenSource)
{
    if (!connect(screenSource, SIGNAL(newCaptureArea(QRect, QRect)), this,
                 SLOT(onNewCaptureArea(QRect, QRect)))) {
        qDebug() << "SLOT: SOURCE HAS NO CAPTURE AREA" << name;
        return;
    }
    const QRect area = screenSource->property("captureArea").toRect();
    const QRect screen = screenSource->property("screenRect").toRect();
    if (area.isValid() && screen.isValid())
        onNewCaptureArea(area, screen);
}

void SceneSlot::deleteSource()
{
    qDebug() << "SLOT: deleteSource";
    const bool held = holdsUse;
    guiSource = nullptr;
    holdsUse = false;
    if (sourceObject)
        disconnect(sourceObject, nullptr, this, nullptr);
    sourceObject = nullptr;
    publish();
    if (held)
        giveBack(name);
}

void SceneSlot::setSource(VideoSource* s)
{
    guiSource = s;
    holdsUse = false;
    publish();
}

void SceneSlot::crop(QRectF r)
{
    if (!acceptCrop(r))
        return;
    if (r.width() <= 0 || r.height() <= 0) {
        resetCrop();
        return;
    }
    cropRect = r;
    cropRequest = r;
    cropKind = SlotGeometry::AreaCrop;
    aspectMode = Qt::KeepAspectRatio;
    publish();
}

void SceneSlot::resetCrop()
{
    qDebug() << "RESET CROP";
    cropRect = QRectF();
    aspectMode = defaultAspectMode;
    wholeAspectMode = defaultAspectMode;
    cropKind = SlotGeometry::NoCrop;
    publish();
}

void SceneSlot::setColorMatrix(const QMatrix4x4& m)
{
    colorSetting = m;
    publish();
}

void SceneSlot::onNewCaptureArea(QRect irect, QRect iscreen)
{
    const int sW = iscreen.right() - iscreen.left() + 1;
    const int sH = iscreen.bottom() - iscreen.top() + 1;
    const int aw = irect.right() - irect.left() + 1;
    const int ah = irect.bottom() - irect.top() + 1;
    if (sW <= 0 || sH <= 0 || aw <= 0 || ah <= 0) {
        qDebug() << "CAPTURE AREA REFUSED:" << irect << iscreen;
        return;
    }
    // GL rows count from the bottom: the area's lowest row is y2, so the crop
    // starts below it; an area reaching the screen's bottom crops from 0.
    const float x = irect.left() / float(sW);
    const float y = 1.0f - (irect.bottom() + 1) / float(sH);
    const QRectF c(x, y, aw / float(sW), ah / float(sH));
    qDebug() << "rect:" << c;
    cropKind = SlotGeometry::CaptureCrop;
    cropRequest = c;
    captureSize = QSize(aw, ah);
    aspectMode = Qt::KeepAspectRatio;
    publish();
}

// ---- worker side ----------------------------------------------------------------

VideoSource* SceneSlot::sourceForFrame(unsigned frame)
{
    if (!held || heldFrame != frame) {
        held = std::atomic_load(&published);
        heldFrame = frame;
        colorMatrix = held->colorMatrix;
    }
    return held->source;
}

void SceneSlot::prepareMatrix(int sw, int sh, int workWidth, int workHeight)
{
    if (!held)
        sourceForFrame(0);
    const QSize work(workWidth, workHeight);
    if (sw == lastSourceWidth && sh == lastSourceHeight && work == fittedWork && held->serial == fittedSerial)
        return;
    const SlotGeometry::Matrices m = held->geometry.compute(sw, sh, workWidth, workHeight);
    fitMatrix = m.fitMatrix;
    cropMatrix = m.cropMatrix;
    placement = m.placement;
    lastSourceWidth = sw;
    lastSourceHeight = sh;
    fittedWork = work;
    fittedSerial = held->serial;
}
