/*
 * A frameless, translucent window on top of the others that outlines a screen area and keeps the
 * operator's strokes in an image of its own. Mouse events add line segments to that image, and
 * painting lays it over the border. Switching modes changes the window flags, the fill and,
 * without a compositor, the window's shape. The resize grip is a separate window: show, hide,
 * move, resize and close events are passed to the glue that ties it to the frame's corner.
 */
#include "sources/DrawingForm.h"
#include "platform/X11Desktop.h"
#include "sources/ResizeWidget.h"
#include "sources/WidgetGlue.h"

#include <QBitmap>
#include <QDebug>
#include <QMouseEvent>
#include <QPainter>

DrawingForm::DrawingForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("DrawingForm");
    resize(530, 530);
    setMinimumSize(50, 50);
    setWindowTitle("Form");
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint);
    setAttribute(Qt::WA_TranslucentBackground);
    borderPen = QPen(Qt::lightGray, 7, Qt::DashLine);
    image = QImage(size(), QImage::Format_RGBA8888);
    image.fill(Qt::transparent);

    // The grip has no parent, so it is a window of its own and the destructor has to delete it.
    resizeGrip = new ResizeWidget(nullptr);
    glue = new WidgetGlue(this, resizeGrip, QPoint(width(), height()));
    // While the grip is held only the geometry changes; the image is rebuilt once, at the final
    // size, when the button comes up.
    connect(resizeGrip, &ResizeWidget::click, this, [this](bool down) {
        resizing = down;
        if (down)
            return;
        // The strokes stay where they were; those outside a smaller frame go.
        QImage fresh(size(), QImage::Format_RGBA8888);
        fresh.fill(Qt::transparent);
        QPainter p(&fresh);
        p.drawImage(0, 0, image);
        p.end();
        image = fresh;
        needBorder = true;
        updateShape();
        update();
    });
    // The top left corner stays fixed: 530 x 530 with a delta of (10, -5) becomes 540 x 525. Qt
    // keeps the result at or above the 50 x 50 minimum.
    connect(resizeGrip, &ResizeWidget::mouseMove, this, [this](QPoint delta) {
        if (resizing)
            setGeometry(QRect(geometry().topLeft(), geometry().size() + QSize(delta.x(), delta.y())));
    });
    connect(resizeGrip, &ResizeWidget::resizeFinished, this, &DrawingForm::newSize);
    toggleMode(); // opens in pass-through mode
}

DrawingForm::~DrawingForm()
{
    delete resizeGrip;
}

bool DrawingForm::translucentShown()
{
    // The compositor is asked about once, at the first call, and the answer holds for the life of
    // the process.
    static const bool shown = X11Desktop().compositing();
    return shown;
}

void DrawingForm::toggleMode()
{
    drawMode = !drawMode;
    qDebug() << "AAA" << (drawMode ? "true" : "false");
    Qt::WindowFlags flags = windowFlags();
    if (drawMode) {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        flags &= ~Qt::WindowTransparentForInput;
        fillBrush = QBrush(QColor(255, 255, 255, 20), Qt::SolidPattern);
    } else {
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        flags |= Qt::WindowTransparentForInput;
        fillBrush = QBrush(Qt::NoBrush);
    }
    needBorder = true;
    // Qt hides a visible window when its flags change, so the caller has to show the frame again
    // after a toggle.
    setWindowFlags(flags);
    updateShape();
}

void DrawingForm::setLockMode(bool locked)
{
    resizeGrip->locked = locked;
}

void DrawingForm::clearDraw()
{
    image.fill(Qt::transparent);
    needBorder = true;
    updateShape();
    update();
}

void DrawingForm::updateShape()
{
    if (translucentShown())
        return;
    // Drawing needs every click inside; otherwise the frame is only its
    // border and strokes, so the area below stays visible (and captured).
    if (drawMode) {
        clearMask();
        return;
    }
    // The pen is centred on the window's edge, so about half its width falls inside: (7 + 1) / 2
    // keeps 4 pixels on each side.
    const int b = (borderPen.width() + 1) / 2;
    QRegion shape = QRegion(rect()) - QRegion(rect().adjusted(b, b, -b, -b));
    shape += QRegion(QBitmap::fromImage(image.createAlphaMask()));
    setMask(shape);
}

void DrawingForm::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    lastPoint = event->pos();
    scribbling = true;
}

void DrawingForm::mouseMoveEvent(QMouseEvent* event)
{
    // A move event has no button of its own, so the held buttons are tested instead.
    if ((event->buttons() & Qt::LeftButton) && scribbling)
        drawLineTo(event->pos());
}

void DrawingForm::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !scribbling)
        return;
    drawLineTo(event->pos());
    scribbling = false;
}

void DrawingForm::drawLineTo(const QPoint& end)
{
    QPainter p(&image);
    p.setPen(QPen(penColor, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(lastPoint, end);
    // The pen reaches beyond the line itself: for width 5 the repainted area grows by 5 / 2 + 2 =
    // 4 pixels on each side, enough for the round caps.
    const int grow = penWidth / 2 + 2;
    update(QRect(lastPoint, end).normalized().adjusted(-grow, -grow, grow, grow));
    lastPoint = end;
}

void DrawingForm::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (needBorder) {
        // Source mode replaces pixels instead of blending. In the default mode a transparent fill
        // would change nothing and the old border would stay.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        needBorder = false;
        p.setPen(borderPen);
        p.setBrush(fillBrush);
        p.drawRect(rect());
    }
    p.drawImage(event->rect(), image, event->rect());
}

void DrawingForm::resizeEvent(QResizeEvent*)
{
    needBorder = true;
    // The constructor's own resize is safe for `glue`: Qt holds back the resize event of a hidden
    // widget until it is shown.
    glue->setOffset(QPoint(width(), height()));
    updateShape();
}

void DrawingForm::showEvent(QShowEvent*)
{
    glue->onShow();
}

void DrawingForm::hideEvent(QHideEvent*)
{
    glue->onHide();
}

void DrawingForm::moveEvent(QMoveEvent* event)
{
    glue->onMove(event->pos());
}

void DrawingForm::closeEvent(QCloseEvent*)
{
    glue->onClose();
}
