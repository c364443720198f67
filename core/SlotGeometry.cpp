/*
 * Turns a slot's area, aspect mode and crop into the matrices that place its picture. compute
 * first fits the whole picture with recalcMatrix, and without a crop that is the result. With a
 * crop, it sets the part of the picture to show in cropMatrix and runs recalcMatrix again on the
 * size of the cut, replacing the first fit and placement. Pixel sizes are cut down to whole
 * numbers on the way, and nothing is kept between calls.
 */
#include "core/SlotGeometry.h"

#include <QDebug>
#include <QSizeF>
#include <cmath>

// The unit square scaled to r's size, then moved to r's corner.
static QMatrix4x4 unitSquareOnto(const QRectF& r)
{
    // QMatrix4x4 applies the last call to a point first, so the scale comes before the move: with
    // x 0.25 and width 0.5, 1 maps to 0.75. Swapping the calls would scale the offset too.
    QMatrix4x4 m;
    m.translate(float(r.x()), float(r.y()));
    m.scale(float(r.width()), float(r.height()));
    return m;
}

SlotGeometry::Fit SlotGeometry::recalcMatrix(const QRectF& area, bool centerX, bool centerY, int aspectMode,
                                             int sw, int sh, int W, int H)
{
    qDebug() << "RECALC MATRIX:" << sw << sh;
    const double x = area.x(), y = area.y(), w = area.width(), h = area.height();
    const double bw = w * W, bh = h * H;
    const QSize box{int(bw), int(bh)};
    const QSizeF fitted = QSizeF(sw, sh).scaled(QSizeF(bw, bh), Qt::AspectRatioMode(aspectMode));
    qDebug() << "bound_isz & VSZ:" << box << fitted;
    const double fw = fitted.width(), fh = fitted.height();
    const double sx = fw / W, sy = fh / H;
    const double yb = 1.0 - (y + h);

    double dx = 0, dy = 0;
    int px = 0, py = 0;
    // A 1440x1080 picture kept whole in a full 1920x1080 area has sx 0.75, so dx is 0.125 and px
    // is -240: the box begins 240 pixels left of the picture.
    if (centerX) {
        dx = -(sx - w) / 2;
        px = int((fw - box.width()) * 0.5);
    }
    if (centerY) {
        dy = (sy - h) / 2;
        py = int((fh - box.height()) * -0.5);
    }
    Fit fit;
    // The area counts y from the top and GL from the bottom. Subtracting sy - h keeps the top
    // edges together; dy then gives back half of it when centred.
    fit.matrix = unitSquareOnto(QRectF(x + dx, yb - (sy - h) + dy, sx, sy));
    // QRect corners are inclusive, so the -1 keeps the width at int(fw).
    fit.placement = QRect(QPoint(px, py), QPoint(px + int(fw) - 1, py + int(fh) - 1));
    return fit;
}

bool SlotGeometry::isFinite(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

bool SlotGeometry::insideArea(const QRectF& r)
{
    // The crop text keeps six digits: its parts may add up a little over 1.
    const double slack = 1e-4;
    // An x of 0.333333 with a width of 0.666668 adds up to 1.000001 and still passes.
    return isFinite(r) && r.x() >= -slack && r.y() >= -slack && r.width() > 0 && r.height() > 0
           && r.x() + r.width() <= 1 + slack && r.y() + r.height() <= 1 + slack;
}

QString SlotGeometry::cropText(const QRectF& r)
{
    return QString("%1;%2;%3;%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

SlotGeometry::Matrices SlotGeometry::compute(int sw, int sh, int W, int H) const
{
    Matrices out;
    const Fit whole = recalcMatrix(area, centerX, centerY, aspectMode, sw, sh, W, H);
    out.fitMatrix = whole.matrix;
    out.placement = whole.placement;
    if (cropKind == AreaCrop) {
        // The crop is drawn over the whole picture as the slot shows it, so
        // it is measured against that picture's placement.
        const QRect placement = whole.placement;
        const double PW = placement.width(), PH = placement.height();
        if (PW <= 0 || PH <= 0)
            return out; // a picture fitted to nothing has nothing to crop
        const int BW = int(W * area.width()), BH = int(H * area.height());
        const int x1 = int(BW * crop.x()), y1 = int(BH * crop.y());
        const QRect ir(QPoint(x1, y1),
                       QPoint(x1 + int(crop.width() * BW) - 1, y1 + int(crop.height() * BH) - 1));
        qDebug() << "irect:" << ir << "image position:" << placement << "x,y "
                 << (placement.left() + ir.left()) << (ir.top() - placement.top());
        // Moves the crop from box pixels to fractions of the picture. With the 1440-wide picture
        // above, a crop x of 0.25 is box pixel 480, then (-240 + 480) / 1440, about 0.167.
        const QRectF c((placement.left() + ir.left()) / PW, (ir.top() - placement.top()) / PH,
                       ir.width() / PW, ir.height() / PH);
        qDebug() << "rect:" << c;
        out.cropMatrix = unitSquareOnto(c);
        // The cut is fitted inside the area with its own aspect.
        const Fit cut = recalcMatrix(area, centerX, centerY, Qt::KeepAspectRatio, ir.width(), ir.height(), W, H);
        out.fitMatrix = cut.matrix;
        out.placement = cut.placement;
    } else if (cropKind == CaptureCrop) {
        out.cropMatrix = unitSquareOnto(crop);
        // The fit uses the captured area's size, so sw and sh do not affect the result here.
        const Fit cut = recalcMatrix(area, centerX, centerY, Qt::KeepAspectRatio, captureSize.width(),
                                     captureSize.height(), W, H);
        out.fitMatrix = cut.matrix;
        out.placement = cut.placement;
    }
    return out;
}
