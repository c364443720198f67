/*
 * Hands the frame number of a mix to the registered previews that have a texture and then to the
 * call previews, except for the first mix, which only sets `prepared`.
 */
#include "sceneui/PreviewRepaint.h"
#include "calls/CallPreviewBox.h"
#include "sceneui/GLWidget.h"

#include <QDebug>

PreviewRepaint::PreviewRepaint(QObject* parent) : QObject(parent) {}

void PreviewRepaint::onAfterDraw(quint32 frame)
{
    if (!prepared) {
        // The previews ask the compositor for their pictures from now on.
        qDebug() << "create GL FilterDrawSimple";
        prepared = true;
        return;
    }
    QList<GLWidget*>* all = nullptr;
    GLWidget::getAllWidgets(&all);
    for (GLWidget* w : *all) {
        if (w->firstTexture() != 0)
            w->drawTexture(frame);
    }
    CallPreviewBox::drawAll(frame);
}
