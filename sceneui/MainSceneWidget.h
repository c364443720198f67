#pragma once
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QWidget>

class GLWidget;
class MainScene;
class Scene;
class SlotWidget;

// A programme preview: a registered preview widget showing the compositor's
// output at the work size's aspect ratio, at the top left of the widget, and
// over it, while a scene is active, one slot widget per slot of that scene.
class MainSceneWidget : public QWidget
{
    Q_OBJECT
public:
    // `scene` may be null (no engine): the preview then stays black.
    MainSceneWidget(MainScene* scene, QWidget* parent = nullptr);

    GLWidget* preview() const { return glWidget; }
    const QList<SlotWidget*>& slotWidgets() const { return widgets; }

    void activateSlotsWidgets(Scene* scene);
    void deactivateSlotsWidgets();
    void repositionGLWidget();

    // Where the preview lies in an area of `area` for a work size of `work`.
    static QRect previewRect(QSize work, QSize area);
    // Where a slot's widget lies over a preview placed at `preview`; `slot`
    // in fractions of the scene from its top left.
    static QRect slotRect(const QRectF& slot, const QRect& preview);
    // One slot widget per slot of `scene`, children of `parent`, shown, in
    // the order that puts the slot drawn on top of the picture on top.
    static QList<SlotWidget*> makeSlotWidgets(Scene* scene, QWidget* parent);

signals:
    void clicked();
    void double_clicked();

public slots:
    void showAllSlots();
    void hideOtherSlots();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    MainScene* scene;
    GLWidget* glWidget;
    QList<SlotWidget*> widgets;
};
