/*
 * Declares a small drag handle that reports presses, moves and the end of a drag through signals.
 */
#pragma once
#include <QPoint>
#include <QWidget>

// The grey grip at the capture frame's bottom-right corner.
class ResizeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ResizeWidget(QWidget* parent = nullptr);

    bool pressed = false;
    // While true, moves are ignored; presses and releases still emit their signals.
    bool locked = false;

signals:
    void click(bool pressed);
    void mouseMove(QPoint pos);
    void resizeFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
