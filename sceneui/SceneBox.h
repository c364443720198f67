#pragma once
#include <QPointer>
#include <QWidget>

class GLWidget;
class QLabel;
class QPushButton;
class QShortcut;
class Scene;

// One entry of the scene strip: a live thumbnail of a scene that the
// operator clicks to put the scene on air, with a configure and a delete
// button that the panel places under it (they are the panel's children).
// While the pointer is over it, the scene keeps being drawn even when the
// compositor's optimisation would let it sleep.
class SceneBox : public QWidget
{
    Q_OBJECT
public:
    SceneBox(Scene* scene, QWidget* parent);
    ~SceneBox() override;

    Scene* scene() const { return sc; }
    GLWidget* thumbnail() const { return thumb; }
    QPushButton* configButton() const { return pbConfig; }
    QPushButton* deleteButton() const { return pbDelete; }
    QLabel* sleepLabel() const { return sleep; }
    QShortcut* shortcut() const { return key; }
    QWidget* configWindow() const { return config; }
    bool hasVisibleStyle() const { return visibleStyle; }

    void setVisibleStyle(bool active);
    // Application-wide, so it works from the grid and configuration windows.
    void setShortcut(QString sequence, QWidget* parent);
    void releaseShortcut();

signals:
    void changeVisible();
    void delScene();

public slots:
    void onPbVisibleClicked();
    void onShortcut();
    void onSceneConfig();
    void onDelScene();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Scene* sc;
    GLWidget* thumb;
    QPushButton* pbConfig;
    QPushButton* pbDelete;
    QLabel* sleep;
    QPointer<QWidget> config;
    QShortcut* key = nullptr;
    bool visibleStyle = false;
    bool canVote = true;
};
