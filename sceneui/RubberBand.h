#pragma once
#include <QRect>
#include <QWidget>

class QPushButton;
class QRubberBand;

// The crop selector over a slot: a band the operator moves by its inside and
// resizes by its right edge, bottom edge or bottom-right corner, optionally
// held to the selector's proportions. Apply reports the band, Reset the null
// rectangle (no crop), Cancel only the cancellation.
class RubberBand : public QWidget
{
    Q_OBJECT
public:
    explicit RubberBand(QWidget* parent = nullptr);

    QRect band() const;
    QPushButton* cancelButton() const { return cmdCancel; }
    QPushButton* resetButton() const { return cmdReset; }
    QPushButton* aspectButton() const { return cmdAspect; }
    QPushButton* applyButton() const { return cmdApply; }

    // The first step of a width or height resize from the pointer.
    int newWidth(int mx) const;
    int newHeight(int my) const;
    // The other side under the aspect rule.
    int ratioWidth(int h) const;
    int ratioHeight(int w) const;

signals:
    void canceled();
    void rectSelected(QRect inRect);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool free() const;
    bool onRightEdge(int mx) const;
    bool onBottomEdge(int my) const;
    void moveRubberBand(int mx, int my);
    void resizeHorizontally(int mx);
    void resizeVertically(int my);
    void resizeCorner(int mx, int my);
    void changeCursorShape(int mx, int my);
    void onAspectClicked();
    QPushButton* makeButton(const QString& picture, const QString& tip);
    void setPicture(QPushButton* button, const QString& picture);

    QRubberBand* rubber;
    QPushButton* cmdCancel;
    QPushButton* cmdReset;
    QPushButton* cmdAspect;
    QPushButton* cmdApply;
    bool moving = false;
    bool widthResize = false;
    bool heightResize = false;
    bool cornerResize = false;
    int pressX = 0;
    int pressY = 0;
    int startWidth = 0;
    int startHeight = 0;
};
