#include "core/SceneSlot.h"
#include "core/FilterBase.h"
#include "core/IManager.h"
#include "core/VideoSource.h"
#include "sources/CaptureDevices.h"

#include <QDebug>
#include <QMetaObject>
#include <QOpenGLTexture>
#include <QSizeF>
#include <QStringList>

SceneSlot::SceneSlot(QRectF r, QObject* parent) : QObject(parent), rect(r) {}

SceneSlot::~SceneSlot() = default;

static void engineLog(const QString& text)
{
    if (global_manager)
        global_manager->logger_str(text);
}

// The unit square scaled to r's size, then moved to r's corner.
static QMatrix4x4 unitSquareOnto(const QRectF& r)
{
    QMatrix4x4 m;
    m.translate(float(r.x()), float(r.y()));
    m.scale(float(r.width()), float(r.height()));
    return m;
}

void SceneSlot::insertSource(QString t, QString n, QVariant info)
{
    engineLog("INSERT source:" + t + "  " + n);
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
        const QString model = getDeviceModel(parts.size() > 1 ? parts[1] : parts[0]);
        qDebug() << n << " model:" << model;
        engineLog("camera:" + n + " model:" + model);
        mode = model.contains("iOS Device") ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding;
    } else if (t == "CALL" || t == "IMAGE") {
        mode = Qt::KeepAspectRatioByExpanding;
    }
    aspectMode = mode;

    cropMatrix.setToIdentity();
    defaultAspectMode = aspectMode;
    source = video;
    lastSourceWidth = 0;
    lastSourceHeight = 0;

    emit newSource();

    if (t == "SCREEN" && n.startsWith("SCREENAREA_")) {
        qDebug() << "ASPECT RATIO FOR SCREENAREA";
        aspectMode = Qt::KeepAspectRatioByExpanding;
        if (object)
            followCaptureArea(object);
    }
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
    source = nullptr;
    if (sourceObject)
        disconnect(sourceObject, nullptr, this, nullptr);
    sourceObject = nullptr;
    if (global_manager)
        global_manager->delSource(name);
}

void SceneSlot::prepareMatrix(int sw, int sh, int workWidth, int workHeight)
{
    if (sw == lastSourceWidth && sh == lastSourceHeight)
        return;
    recalcMatrix(sw, sh, workWidth, workHeight);
    lastSourceWidth = sw;
    lastSourceHeight = sh;
    if (pendingCrop.width() > 0 && pendingCrop.height() > 0) {
        crop(pendingCrop);
        pendingCrop = QRectF();
    }
}

void SceneSlot::recalcMatrix(int sw, int sh, int W, int H)
{
    qDebug() << "RECALC MATRIX:" << sw << sh;
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const double bw = w * W, bh = h * H;
    const QSize box{int(bw), int(bh)};
    const QSizeF fitted = QSizeF(sw, sh).scaled(QSizeF(bw, bh), Qt::AspectRatioMode(aspectMode));
    qDebug() << "bound_isz & VSZ:" << box << fitted;
    const double fw = fitted.width(), fh = fitted.height();
    const double sx = fw / W, sy = fh / H;
    const double yb = 1.0 - (y + h);

    double dx = 0, dy = 0;
    int px = 0, py = 0;
    if (centerX) {
        dx = -(sx - w) / 2;
        px = int((fw - box.width()) * 0.5);
    }
    if (centerY) {
        dy = (sy - h) / 2;
        py = int((fh - box.height()) * -0.5);
    }
    fitMatrix = unitSquareOnto(QRectF(x + dx, yb - (sy - h) + dy, sx, sy));
    placement = QRect(QPoint(px, py), QPoint(px + int(fw) - 1, py + int(fh) - 1));
}

void SceneSlot::crop(QRectF r)
{
    if (r.width() <= 0 || r.height() <= 0) {
        resetCrop();
        return;
    }
    cropRect = r;
    const QSize ws = FilterBase::engineWorkSize();
    const int W = ws.width(), H = ws.height();
    const int BW = int(W * rect.width()), BH = int(H * rect.height());
    const int x1 = int(BW * r.x()), y1 = int(BH * r.y());
    const QRect ir(QPoint(x1, y1), QPoint(x1 + int(r.width() * BW) - 1, y1 + int(r.height() * BH) - 1));
    qDebug() << "irect:" << ir << "image position:" << placement << "x,y "
             << (placement.left() + ir.left()) << (ir.top() - placement.top());

    const double PW = placement.width(), PH = placement.height();
    const QRectF c((placement.left() + ir.left()) / PW, (ir.top() - placement.top()) / PH,
                   ir.width() / PW, ir.height() / PH);
    qDebug() << "rect:" << c;
    cropMatrix = unitSquareOnto(c);

    aspectMode = Qt::KeepAspectRatio;
    recalcMatrix(ir.width(), ir.height(), W, H);
}

void SceneSlot::resetCrop()
{
    qDebug() << "RESET CROP";
    cropRect = QRectF();
    aspectMode = defaultAspectMode;
    cropMatrix.setToIdentity();
    const QSize ws = FilterBase::engineWorkSize();
    recalcMatrix(lastSourceWidth, lastSourceHeight, ws.width(), ws.height());
}

void SceneSlot::onNewCaptureArea(QRect irect, QRect iscreen)
{
    const float sW = iscreen.right() - iscreen.left() + 1;
    const float sH = iscreen.bottom() - iscreen.top() + 1;
    const int aw = irect.right() - irect.left() + 1;
    const int ah = irect.bottom() - irect.top() + 1;
    // GL rows count from the bottom: the area's lowest row is y2, so the crop
    // starts below it; an area reaching the screen's bottom crops from 0.
    const float x = irect.left() / sW;
    const float y = 1.0f - (irect.bottom() + 1) / sH;
    const QRectF c(x, y, aw / sW, ah / sH);
    qDebug() << "rect:" << c;
    cropMatrix = unitSquareOnto(c);
    aspectMode = Qt::KeepAspectRatio;
    const QSize ws = FilterBase::engineWorkSize();
    recalcMatrix(aw, ah, ws.width(), ws.height());
}
