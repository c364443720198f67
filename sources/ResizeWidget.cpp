/*
 * Paints a 16 by 16 grip and turns mouse drags on it into signals. A press starts a drag, moves
 * report the pointer and shift the grip, and a release ends it.
 */
#include "sources/ResizeWidget.h"

#include <QMouseEvent>
#include <QPainter>

ResizeWidget::ResizeWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName("ResizeWidget");
    setFixedSize(16, 16);
    setAutoFillBackground(false);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

void ResizeWidget::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::gray);
    QWidget::paintEvent(event);
}

void ResizeWidget::mousePressEvent(QMouseEvent*)
{
    emit click(true);
    pressed = true;
}

void ResizeWidget::mouseReleaseEvent(QMouseEvent*)
{
    emit click(false);
    pressed = false;
    emit resizeFinished();
}

void ResizeWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (locked || !pressed)
        return;
    // The position is relative to the grip's own corner, so it also serves as the step to move by.
    emit mouseMove(event->pos());
    // The grip stays under the pointer while the frame grows as much.
    move(pos() + event->pos());
}
