/*
 * Shows a texture in an ordinary widget by painting pictures obtained from PreviewPictures.
 * refreshWant tells it which texture and size are wanted, and drawTexture collects the result and
 * schedules a repaint. Requests are kept per widget and emptied while the widget cannot be seen.
 */
#include "sceneui/GLWidget.h"

#include <QDebug>
#include <QPainter>
#include <QWindow>

QList<GLWidget*> GLWidget::m_all_glwidgets;

GLWidget::GLWidget(QWidget* parent, bool noRegister) : QWidget(parent), registered(!noRegister)
{
    // Every pixel is painted each time: Qt need not clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (registered)
        m_all_glwidgets.append(this);
}

GLWidget::~GLWidget()
{
    if (registered)
        m_all_glwidgets.removeOne(this);
    PreviewPictures::instance().forget(this);
    qDebug() << "GLWidget DEL";
}

void GLWidget::getAllWidgets(QList<GLWidget*>** list)
{
    // Hands out the live list, not a copy: it changes as registered widgets come and go.
    if (list)
        *list = &m_all_glwidgets;
}

void GLWidget::setTextures(qint32 tex_0, qint32 tex_1)
{
    // The sign of tex_0 carries the orientation for both: (-5, -6) stores 5 and 6 with vertical at
    // -1.
    if (tex_0 < 0) {
        tex0 = -tex_0;
        tex1 = -tex_1;
        vertical = -1;
    } else {
        tex0 = tex_0;
        tex1 = tex_1;
        vertical = 1;
    }
    refreshWant();
}

void GLWidget::setSourcePicture(bool on)
{
    sourcePicture = on;
    refreshWant();
}

bool GLWidget::seen() const
{
    if (!isVisible() || width() <= 0 || height() <= 0)
        return false;
    const QWidget* top = window();
    if (top->windowState() & Qt::WindowMinimized)
        return false;
    const QWindow* handle = top->windowHandle();
    // A window has no handle until its native window exists, so the widget counts as unseen before
    // that.
    return handle && handle->isExposed();
}

void GLWidget::refreshWant()
{
    PreviewPictures::Want w;
    if (tex0 != 0 && seen()) {
        w.texture = unsigned(tex0);
        // In device pixels: a 100 x 50 widget at ratio 2 asks for 200 x 100.
        w.size = size() * devicePixelRatioF();
        w.topRowFirst = sourcePicture;
    }
    if (w == asked)
        return;
    asked = w;
    PreviewPictures::instance().want(this, w);
}

void GLWidget::drawTexture(quint32)
{
    drawing = true;
    // Asking again on each draw picks up a resize or a newly exposed window.
    refreshWant();
    if (asked.texture == 0)
        return;
    const PreviewPictures::Picture p = PreviewPictures::instance().picture(this);
    // Without a picture yet, or with the one already shown, the current image stays and no repaint
    // is scheduled.
    if (p.serial == 0 || p.serial == pictureSerial)
        return;
    picture = p.image;
    pictureSerial = p.serial;
    pictureFrame = p.frame;
    update();
}

// Withdraws the request but leaves `picture` alone, so the last image stays on screen. Resetting
// the request and the serial lets the next drawTexture ask anew and take whatever picture arrives.
void GLWidget::holdPicture()
{
    asked = PreviewPictures::Want();
    PreviewPictures::instance().forget(this);
    pictureSerial = 0;
}

void GLWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (tex0 == 0 || !drawing || picture.isNull()) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    // Normally the picture has the widget's size; just after a resize the
    // last one is stretched until the next mix brings one of the new size.
    if (picture.size() != size() * devicePixelRatioF())
        p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), picture);
}

void GLWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Once hidden, seen() is false, so the request is emptied without waiting for the next
    // drawTexture.
    refreshWant();
}

void GLWidget::mousePressEvent(QMouseEvent*)
{
    emit clicked();
}

void GLWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    emit double_clicked();
}

void GLWidget::enterEvent(QEvent* event)
{
    if (!handCursor)
        return;
    QWidget::enterEvent(event);
    setCursor(Qt::PointingHandCursor);
}

void GLWidget::leaveEvent(QEvent*)
{
    if (handCursor)
        setCursor(Qt::ArrowCursor);
}
