#pragma once
#include <QImage>
#include <QMatrix4x4>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <memory>

class QOpenGLTexture;
class VideoSource;

// One area of a scene: its rectangle and mask, the source it shows (taken
// from the engine's registry) and the three matrices the scene draws it with.
// Insertion, crop and the colour matrix change on the GUI thread; the video
// worker reads the matrices once per frame without a lock.
class SceneSlot : public QObject
{
    Q_OBJECT
public:
    SceneSlot(QRectF rect, QObject* parent);
    ~SceneSlot() override;

    void insertSource(QString type, QString name, QVariant info);
    void deleteSource();
    // Recomputes the fit when the source's size changed since the last call,
    // then applies a crop that waited for that size.
    void prepareMatrix(int sourceWidth, int sourceHeight, int workWidth, int workHeight);
    void recalcMatrix(int sourceWidth, int sourceHeight, int workWidth, int workHeight);
    // `r` in units of the area's box, y from the box's bottom edge.
    void crop(QRectF r);
    void resetCrop();

    QRectF rect;
    QMatrix4x4 fitMatrix;
    QMatrix4x4 cropMatrix;
    QMatrix4x4 colorMatrix;
    VideoSource* source = nullptr;
    QImage maskImage;
    std::unique_ptr<QOpenGLTexture> maskTexture; // made and freed by the scene on the video worker
    // Where the uploaded mask lets the slot through, in work pixels with y
    // from the bottom (set by the scene with the texture): the bounding box,
    // and whether the mask lets through every pixel in it.
    QRect maskArea;
    bool maskFillsArea = false;
    QString type;
    QString name;
    bool centerX = false;
    bool centerY = false;
    int lastSourceWidth = 0;
    int lastSourceHeight = 0;
    int aspectMode = 0; // Qt::AspectRatioMode
    int defaultAspectMode = 0;
    QRect placement;
    QRectF cropRect;
    QRectF pendingCrop;

signals:
    void newSource();

public slots:
    // Both rectangles in screen points with inclusive corners, the area
    // relative to the screen's origin.
    void onNewCaptureArea(QRect irect, QRect iscreen);

private:
    void followCaptureArea(QObject* screenSource);

    // The registry's object behind `source`, for the capture-area connection.
    QPointer<QObject> sourceObject;
};
