/*
 * Runs a frameless tool bar and the frame window under it as one movable pair. Window events go to
 * the glue, which passes them on to the frame, so dragging the bar's body carries the frame along.
 * The captured area is worked out from the frame's current geometry and reported when the mouse is
 * released or the frame signals a new size.
 */
#include "sources/WCapture.h"
#include "sources/DrawingForm.h"
#include "sources/WidgetGlue.h"

#include "ui_WCapture.h"

#include <QCursor>
#include <QMouseEvent>

WCapture::WCapture(QWidget* parent) : QWidget(parent), ui(new Ui::WCapture)
{
    ui->setupUi(this);
    drawing = new DrawingForm(nullptr);
    // The offset is the bar's height as set up by the form, so the frame starts right at its lower
    // edge.
    glue = new WidgetGlue(this, drawing, QPoint(0, height()));
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::ClickFocus);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    connect(drawing, &DrawingForm::newSize, this, [this] { emit onNewPosition(getCaptureArea()); });
}

WCapture::~WCapture()
{
    // The frame has no parent and must be deleted here; the glue is a child of this widget and
    // goes with it.
    delete drawing;
    delete ui;
}

// A 400x300 frame at (100, 90) gives left 105, top 95, right 494 and bottom 369, which is 390x275.
QRect WCapture::captureAreaOf(const QRect& g)
{
    QRect r;
    r.setLeft(g.left() + 5);
    r.setTop(g.top() + 5);
    r.setRight(g.right() - 5);
    r.setBottom(g.bottom() - 20);
    return r;
}

QRect WCapture::getCaptureArea() const
{
    return captureAreaOf(drawing->geometry());
}

WId WCapture::getCaptureAreaWID() const
{
    return drawing->winId();
}

QHBoxLayout* WCapture::getAdditionalLayout() const
{
    return ui->hltAdditional;
}

void WCapture::showEvent(QShowEvent*)
{
    glue->onShow();
}

void WCapture::hideEvent(QHideEvent*)
{
    glue->onHide();
}

void WCapture::moveEvent(QMoveEvent* event)
{
    glue->onMove(event->pos());
}

void WCapture::closeEvent(QCloseEvent*)
{
    glue->onClose();
}

void WCapture::mouseMoveEvent(QMouseEvent* event)
{
    if (!movable)
        return;
    // A null offset means no drag has begun. Grabbed at (30, 10), a bar at (200, 100) with the
    // mouse now at (35, 12) moves to (205, 102).
    if (dragOffset.isNull())
        dragOffset = mapFromGlobal(QCursor::pos());
    const int x = event->x() + this->x() - dragOffset.x();
    const int y = event->y() + this->y() - dragOffset.y();
    if (y >= 0) // never above the top of the screen
        move(x, y);
}

void WCapture::mouseReleaseEvent(QMouseEvent*)
{
    if (!movable)
        return;
    dragOffset = QPoint(0, 0);
    emit onNewPosition(getCaptureArea());
}

void WCapture::toggleShown()
{
    // A change of window flags hides a window.
    if (!drawing->isVisible())
        drawing->show();
}

void WCapture::on_drawButton_clicked()
{
    drawing->toggleMode();
    toggleShown();
}

void WCapture::on_clearButton_clicked()
{
    drawing->clearDraw();
    drawing->toggleMode();
    toggleShown();
    drawing->toggleMode();
    toggleShown();
}

void WCapture::on_cmdLock_toggled(bool checked)
{
    movable = !checked;
    drawing->setLockMode(checked);
}
