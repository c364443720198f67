#include "sceneui/PreviewRepaint.h"
#include "calls/CallPreviewBox.h"
#include "sceneui/GLWidget.h"

#include <QDebug>

PreviewRepaint::PreviewRepaint(QObject* parent) : QObject(parent) {}

void PreviewRepaint::onAfterDraw(quint32 frame)
{
    if (!prepared) {
        // Each preview makes its copy pass in its own context on its first paint.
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
