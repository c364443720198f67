#pragma once
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace Ui {
class WCapture;
}
class DrawingForm;
class QHBoxLayout;
class WidgetGlue;

// The capture zone's tool bar ("Draw", "Clear", "Lock"), dragged by its
// body, with the frame window below it. It reports the captured area.
class WCapture : public QWidget
{
    Q_OBJECT
public:
    explicit WCapture(QWidget* parent = nullptr);
    ~WCapture() override;

    // The frame's inside in screen coordinates: the frame's geometry inset
    // by 5 on the left, top and right and by 20 at the bottom.
    QRect getCaptureArea() const;
    static QRect captureAreaOf(const QRect& frameGeometry);
    WId getCaptureAreaWID() const;
    QHBoxLayout* getAdditionalLayout() const;
    DrawingForm* drawingForm() const { return drawing; }
    Ui::WCapture* form() const { return ui; }

signals:
    void onNewPosition(QRect rect);

public slots:
    void on_drawButton_clicked();
    void on_clearButton_clicked();
    void on_cmdLock_toggled(bool checked);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void toggleShown();

    Ui::WCapture* ui;
    DrawingForm* drawing;
    WidgetGlue* glue;
    QPoint dragOffset;
    bool movable = true;
};
