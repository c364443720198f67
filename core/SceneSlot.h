#pragma once
#include "core/SlotGeometry.h"

#include <QImage>
#include <QList>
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
//
// Two sides. The GUI thread inserts and removes sources, crops and sets the
// colour matrix; each change publishes one whole set of settings (source,
// geometry, colours). The video worker takes the newest set once per frame
// and alone computes and reads the matrices, from the size of the picture the
// source drew that frame. A source taken out of the slot goes back to the
// registry only once the frame that may still be drawing it has ended.
class SceneSlot : public QObject
{
    Q_OBJECT
public:
    SceneSlot(QRectF rect, QObject* parent);
    ~SceneSlot() override;

    // ---- GUI thread ----
    void insertSource(QString type, QString name, QVariant info);
    void deleteSource();
    // `r` in units of the area's box, y from the box's bottom. A rectangle
    // without width or height is a reset; one that is not finite or not
    // inside the box is refused, with a log line, and changes nothing.
    void crop(QRectF r);
    void resetCrop();
    void setColorMatrix(const QMatrix4x4& m);
    // Shows a source the registry does not know: no use is taken or given
    // back (tests and benchmarks).
    void setSource(VideoSource* source);
    VideoSource* source() const { return guiSource; }

    // ---- video worker ----
    // Takes the newest settings for output frame `frame` (the first call of
    // a frame does; later ones keep what it took) and returns the source.
    VideoSource* sourceForFrame(unsigned frame);
    // Recomputes the matrices when the settings or the drawn size changed.
    void prepareMatrix(int sourceWidth, int sourceHeight, int workWidth, int workHeight);

    // The video worker brackets every frame that reads slots with these (one
    // video worker), so a source taken out of a slot is given back only after
    // the frame that may still be drawing it.
    static void mixFrameBegins();
    static void mixFrameEnds();

    const QRectF rect;

    // GUI side: what was asked, changed through the operations above.
    QString type;
    QString name;
    bool centerX = false;
    bool centerY = false;
    int aspectMode = 0; // Qt::AspectRatioMode
    int defaultAspectMode = 0;
    QRectF cropRect;
    // A crop to apply with the next insertion (the layout restore sets it);
    // it waits for the source's first picture like any crop.
    QRectF pendingCrop;

    // Worker side: the matrices drawn with and what they were computed for.
    QMatrix4x4 fitMatrix;
    QMatrix4x4 cropMatrix;
    QMatrix4x4 colorMatrix;
    QRect placement;
    int lastSourceWidth = 0;
    int lastSourceHeight = 0;

    QImage maskImage;
    std::unique_ptr<QOpenGLTexture> maskTexture; // made and freed by the scene on the video worker
    // Where the uploaded mask lets the slot through, in work pixels with y
    // from the bottom (set by the scene with the texture): the bounding box,
    // and whether the mask lets through every pixel in it.
    QRect maskArea;
    bool maskFillsArea = false;

signals:
    void newSource();

public slots:
    // Both rectangles in screen points with inclusive corners, the area
    // relative to the screen's origin.
    void onNewCaptureArea(QRect irect, QRect iscreen);

private:
    // One published set: never changed once published.
    struct Settings
    {
        quint64 serial = 0;
        VideoSource* source = nullptr;
        SlotGeometry geometry;
        QMatrix4x4 colorMatrix;
    };
    struct Retired
    {
        quint64 frame; // frames begun when it left the slot
        QString name;
    };

    void followCaptureArea(QObject* screenSource);
    // A crop the slot can take; logs and refuses the others.
    bool acceptCrop(const QRectF& r);
    void publish();
    void giveBack(const QString& sourceName);
    void giveBackDue();

    // GUI side.
    VideoSource* guiSource = nullptr;
    bool holdsUse = false; // guiSource came from the registry
    QPointer<QObject> sourceObject; // the registry's object, for the capture-area connection
    int wholeAspectMode = 0;        // how the uncropped picture is fitted
    SlotGeometry::CropKind cropKind = SlotGeometry::NoCrop;
    QRectF cropRequest;
    QSize captureSize;
    QMatrix4x4 colorSetting;
    quint64 serial = 0;
    QList<Retired> retired;
    bool retryPending = false;

    // Handed over with std::atomic_load / std::atomic_store only.
    std::shared_ptr<const Settings> published;

    // Worker side.
    std::shared_ptr<const Settings> held;
    unsigned heldFrame = 0;
    quint64 fittedSerial = ~quint64(0);
    QSize fittedWork;
};
