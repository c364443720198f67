#pragma once
#include <QList>
#include <QWidget>

namespace Ui {
class SceneConfigWindow;
}
class GLWidget;
class Scene;
class SlotWidget;

// A scene's own settings window: a live preview with the slot widgets over
// it (so a scene that is not on air can be filled), its transition, border
// and media auto-play. While shown it keeps the scene drawn (one vote).
class SceneConfigWindow : public QWidget
{
    Q_OBJECT
public:
    SceneConfigWindow(Scene* scene, QWidget* parent = nullptr);
    ~SceneConfigWindow() override;

    void setVisible(bool visible) override;

    GLWidget* preview() const { return glWidget; }
    const QList<SlotWidget*>& slotWidgets() const { return widgets; }
    Ui::SceneConfigWindow* form() const { return ui; }

    // The combo box index that shows `transition` (0: "None").
    static int transitionIndex(bool enabled, const QString& transition, const QStringList& names);

public slots:
    void on_btnClose_clicked();
    void on_chkShowBorder_clicked(bool checked);
    void on_chkMediaAutoStart_clicked(bool checked);
    void on_transition_changed(int index);
    void showAllSlots();
    void hideOtherSlots();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUpSlotWidgets();
    void setUpTransitions(Scene* scene);
    void rePosition();

    Scene* scene;
    Ui::SceneConfigWindow* ui;
    GLWidget* glWidget;
    QList<SlotWidget*> widgets;
    bool canVote = false;
};
