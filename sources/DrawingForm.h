#pragma once
#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPen>
#include <QPoint>
#include <QWidget>
#include <atomic>

class ResizeWidget;
class WidgetGlue;

// The frame that marks the captured screen area. In pass-through mode the
// clicks go to the windows below; in draw mode the operator draws red
// strokes on it, which the capture shows. The grip at its corner resizes it.
class DrawingForm : public QWidget
{
    Q_OBJECT
public:
    explicit DrawingForm(QWidget* parent = nullptr);
    ~DrawingForm() override;

    void toggleMode();
    void setLockMode(bool locked);
    void clearDraw();
    bool isDrawMode() const { return drawMode; }
    const QImage& drawing() const { return image; }
    ResizeWidget* grip() const { return resizeGrip; }
    WidgetGlue* gripGlue() const { return glue; }

    // Without a compositing manager a translucent window is not see-through:
    // then only the border and the strokes are kept as the window's shape.
    static bool translucentShown();

signals:
    void newSize();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void drawLineTo(const QPoint& end);
    void updateShape();

    bool drawMode = true;
    bool needBorder = true;
    std::atomic<bool> scribbling{false};
    std::atomic<bool> resizing{false};
    QPoint lastPoint;
    int penWidth = 5;
    QColor penColor = Qt::red;
    QImage image;
    QBrush fillBrush;
    QPen borderPen;
    ResizeWidget* resizeGrip;
    WidgetGlue* glue;
};
