#include "calls/CallPreviewBox.h"
#include "calls/CallSource.h"
#include "sceneui/CVolumeWidget.h"
#include "sceneui/GLWidget.h"

#include <QResizeEvent>

QList<CallPreviewBox*> CallPreviewBox::m_all_callpreview_boxes;

namespace {
constexpr int kStripWidth = 30;
}

CallPreviewBox::CallPreviewBox(QWidget* parent) : QWidget(parent), pictureWidget(new GLWidget(this, true))
{
    // A guest's texture has the guest's size, and pushed pictures are top row first.
    pictureWidget->setSourcePicture(true);
    setMinimumHeight(100);
    m_all_callpreview_boxes.append(this);
}

CallPreviewBox::~CallPreviewBox()
{
    // Rooms keep their boxes for the process's life; a box that does go
    // must not be drawn into by the next repaint.
    m_all_callpreview_boxes.removeOne(this);
}

void CallPreviewBox::getCallPreviewBoxes(QList<CallPreviewBox*>** out)
{
    if (out)
        *out = &m_all_callpreview_boxes;
}

CallSource* CallPreviewBox::source() const
{
    return callSource.data();
}

void CallPreviewBox::attachCallSource(CallSource* source)
{
    callSource = source;
    if (!source)
        return;
    delete strip;
    strip = new CVolumeWidget(source, this);
    // The engine frees a guest's source once it is released: the strip
    // must not read its level after that.
    disconnect(stripSourceGone);
    stripSourceGone = connect(source, &QObject::destroyed, this, [this] {
        delete strip;
        strip = nullptr;
    });
    strip->show();
    strip->refreshLevel();
    rePosition();
}

QRect CallPreviewBox::pictureRect(int width)
{
    const int w = width - kStripWidth;
    const int h = int(float(w) / 1.7777778f);
    return QRect(0, 0, w, h);
}

QRect CallPreviewBox::stripRect(int width)
{
    const QRect picture = pictureRect(width);
    return QRect(picture.width(), 0, kStripWidth, picture.height());
}

void CallPreviewBox::rePosition()
{
    pictureWidget->setGeometry(pictureRect(width()));
    if (strip)
        strip->setGeometry(stripRect(width()));
}

void CallPreviewBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rePosition();
}

void CallPreviewBox::drawAll(quint32 frame)
{
    for (CallPreviewBox* box : m_all_callpreview_boxes) {
        CallSource* source = box->source();
        if (!source || source->isShutdown() || source->texture == 0) {
            // A guest that left keeps its last picture; its texture may go.
            box->pictureWidget->holdPicture();
            continue;
        }
        box->pictureWidget->setTextures(qint32(source->texture), qint32(source->texture));
        box->pictureWidget->drawTexture(frame);
    }
}
