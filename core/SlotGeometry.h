#pragma once
#include <QMatrix4x4>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

// How a slot lays its source's picture over its area: what was asked
// (centring, the aspect mode, a crop) and, for a picture size and the work
// size, the matrices the scene draws with. A plain value: the GUI hands a
// whole one to the video worker, which computes from the one it took for the
// frame, so a frame never mixes the matrices of two requests.
class SlotGeometry
{
public:
    enum CropKind
    {
        NoCrop,
        AreaCrop,    // `crop` in units of the area's box, y from its bottom
        CaptureCrop, // `crop` in units of the picture, from a screen-capture area
    };

    struct Fit
    {
        QMatrix4x4 matrix; // the unit square onto the fitted picture (GL units, origin bottom left)
        QRect placement;   // the area's box inside the fitted picture, in pixels
    };

    struct Matrices
    {
        QMatrix4x4 fitMatrix;
        QMatrix4x4 cropMatrix;
        QRect placement;
    };

    // A sw x sh picture fitted into `area` (x, y from the top, in 0..1) of a
    // W x H programme by `aspectMode`, centred or anchored to the top left.
    static Fit recalcMatrix(const QRectF& area, bool centerX, bool centerY, int aspectMode, int sw, int sh,
                            int W, int H);

    // A crop (area units) a slot can show: four finite numbers, and, when it
    // has a size, lying inside the area's box.
    static bool isFinite(const QRectF& r);
    static bool insideArea(const QRectF& r);
    // Its four numbers as the layout document writes them.
    static QString cropText(const QRectF& r);

    // The matrices for a sw x sh picture in a W x H programme.
    Matrices compute(int sw, int sh, int W, int H) const;

    QRectF area;
    bool centerX = false;
    bool centerY = false;
    int aspectMode = 0; // Qt::AspectRatioMode of the whole picture
    CropKind cropKind = NoCrop;
    QRectF crop;
    QSize captureSize; // CaptureCrop: the captured area, fitted with its own aspect
};
