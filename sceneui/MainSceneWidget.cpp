/*
 * Holds the compositor's preview and the active scene's slot widgets in one common geometry. The
 * compositor's new textures go straight to the preview, while the panel calls activate and
 * deactivate around a change of scene. Such a change, like a resize, ends in repositionGLWidget,
 * which fits the preview first and then derives the slot widgets from it.
 */
#include "sceneui/MainSceneWidget.h"
#include "core/MainScene.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "sceneui/GLWidget.h"
#include "sceneui/SlotWidget.h"

#include <cmath>

MainSceneWidget::MainSceneWidget(MainScene* scene, QWidget* parent)
    : QWidget(parent), scene(scene), glWidget(new GLWidget(this, false))
{
    connect(glWidget, &GLWidget::clicked, this, &MainSceneWidget::clicked);
    connect(glWidget, &GLWidget::double_clicked, this, &MainSceneWidget::double_clicked);
    if (scene)
        connect(scene, &MainScene::newTextures, glWidget, &GLWidget::setTextures);
    repositionGLWidget();
}

// Takes the full width if the height then fits, otherwise the full height. For 1920 x 1080 in an
// area of 1000 x 400 the full width would need a height of 562, so the result is 711 x 400.
QRect MainSceneWidget::previewRect(QSize work, QSize area)
{
    if (work.width() <= 0 || work.height() <= 0)
        work = QSize(1920, 1080);
    const float a = float(work.width()) / float(work.height());
    const int W = area.width();
    const int H = area.height();
    const int hf = int(std::trunc(W / a));
    if (hf <= H)
        return QRect(0, 0, W, hf);
    return QRect(0, 0, int(std::trunc(a * H)), H);
}

// The added 1 makes up for truncation: a slot at 0.5 with width 0.5 over a preview 711 wide starts
// at 355 and is 356 wide, so it reaches the last column.
QRect MainSceneWidget::slotRect(const QRectF& slot, const QRect& preview)
{
    const double pw = preview.width();
    const double ph = preview.height();
    return QRect(int(std::trunc(slot.x() * pw + preview.x())), int(std::trunc(slot.y() * ph + preview.y())),
                 int(std::trunc(slot.width() * pw + 1)), int(std::trunc(slot.height() * ph + 1)));
}

QList<SlotWidget*> MainSceneWidget::makeSlotWidgets(Scene* scene, QWidget* parent)
{
    QList<SlotWidget*> made;
    if (!scene)
        return made;
    QList<SceneSlot*> order = scene->sceneSlots;
    // With a two-image schema the first slot is drawn over the others, so
    // its widget must be made last to lie on top.
    if (scene->schemaKind == 10)
        std::reverse(order.begin(), order.end());
    for (SceneSlot* slot : order) {
        auto* w = new SlotWidget(slot, parent);
        w->setVisible(true);
        made.append(w);
    }
    return made;
}

void MainSceneWidget::activateSlotsWidgets(Scene* active)
{
    for (SlotWidget* w : makeSlotWidgets(active, this)) {
        widgets.append(w);
        connect(w, &SlotWidget::enterButtonsArea, this, &MainSceneWidget::hideOtherSlots);
        connect(w, &SlotWidget::leaveButtonsArea, this, &MainSceneWidget::showAllSlots);
    }
    repositionGLWidget();
}

void MainSceneWidget::deactivateSlotsWidgets()
{
    for (SlotWidget* w : widgets)
        w->deleteLater();
    // Cleared at once, so nothing here touches widgets that are only waiting for deletion.
    widgets.clear();
    repositionGLWidget();
}

void MainSceneWidget::showAllSlots()
{
    for (SlotWidget* w : widgets)
        w->show();
}

void MainSceneWidget::hideOtherSlots()
{
    for (SlotWidget* w : widgets)
        if (w != sender())
            w->hide();
}

void MainSceneWidget::repositionGLWidget()
{
    const QSize work = scene ? scene->getWorkSize() : QSize(1920, 1080);
    glWidget->setGeometry(previewRect(work, size()));
    for (SlotWidget* w : widgets)
        w->setGeometry(slotRect(w->slot()->rect, glWidget->geometry()));
}

void MainSceneWidget::resizeEvent(QResizeEvent*)
{
    repositionGLWidget();
}
