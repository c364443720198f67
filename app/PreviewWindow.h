#pragma once
#include <QPoint>
#include <QRect>
#include <QWidget>

class MainScene;
class MainSceneWidget;
class MiniButtons;

// A small frameless window above all others that shows the programme while
// the main window is out of the way, with the "OnAir" and "Rec" buttons. A
// double-click brings the main window back; dragging the picture moves it.
class PreviewWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    // Shown unless the preference "showPreview" is false.
    void showPreview();
    void raiseMain();

    // The window's place in a screen's available area of that size: near
    // its bottom right corner.
    static QRect geometryFor(QSize available, bool square);
    static bool previewPreference();

    MainSceneWidget* preview() const { return mainSceneWidget; }
    MiniButtons* miniButtons() const { return buttons; }
    QPoint pressPoint() const { return press; }

signals:
    void showMainWindow();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void onPreviewPressed();

    QPoint press{0, 0};
    MainScene* scene = nullptr;
    MainSceneWidget* mainSceneWidget = nullptr;
    MiniButtons* buttons = nullptr;
};
