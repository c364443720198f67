#pragma once
#include <QRect>
#include <QSize>
#include <QWidget>

class GLWidget;
class MainScene;

// A programme preview: a registered preview widget showing the compositor's
// output at the work size's aspect ratio, at the top left of the widget.
// (The slot widgets over it arrive with the scene editing panel.)
class MainSceneWidget : public QWidget
{
    Q_OBJECT
public:
    // `scene` may be null (no engine): the preview then stays black.
    MainSceneWidget(MainScene* scene, QWidget* parent = nullptr);

    GLWidget* preview() const { return glWidget; }
    void repositionGLWidget();

    // Where the preview lies in an area of `area` for a work size of `work`.
    static QRect previewRect(QSize work, QSize area);

signals:
    void clicked();
    void double_clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    MainScene* scene;
    GLWidget* glWidget;
};
