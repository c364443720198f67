/*
 * Lets the user mark a rectangle inside the widget by dragging a band, its right or bottom edge or
 * the corner between them, and reports it through the buttons. A press picks one of four drag
 * modes and stores its starting values; moves then compute the place or size from those values,
 * and the release ends the mode. While free() is false, resizing keeps the band to the selector's
 * own proportions.
 */
#include "sceneui/RubberBand.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRubberBand>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int kMinSide = 20;
constexpr int kEdge = 3; // the edge strips reach this far either side of the edge line
}

RubberBand::RubberBand(QWidget* parent) : QWidget(parent), rubber(new QRubberBand(QRubberBand::Rectangle, this))
{
    // Without tracking, moves with no button held would not arrive and the cursor could not change
    // over the edges.
    setMouseTracking(true);
    rubber->show();

    cmdCancel = makeButton(":cancel", tr("Cancel"));
    cmdReset = makeButton(":reset", tr("Reset to original size"));
    cmdAspect = makeButton(":crop_lock", tr("Aspect Ratio Lock"));
    cmdAspect->setCheckable(true);
    cmdApply = makeButton(":apply", tr("Apply"));

    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel(this));
    column->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cmdCancel);
    row->addWidget(cmdReset);
    auto* gap = new QWidget(this);
    gap->setFixedWidth(10);
    row->addWidget(gap);
    row->addWidget(cmdAspect);
    row->addWidget(cmdApply);
    row->addStretch();
    column->addLayout(row);

    connect(cmdCancel, &QPushButton::clicked, this, &RubberBand::canceled);
    connect(cmdReset, &QPushButton::clicked, this, [this] { emit rectSelected(QRect()); });
    connect(cmdAspect, &QPushButton::clicked, this, &RubberBand::onAspectClicked);
    connect(cmdApply, &QPushButton::clicked, this, [this] { emit rectSelected(rubber->geometry()); });
}

QPushButton* RubberBand::makeButton(const QString& picture, const QString& tip)
{
    auto* button = new QPushButton(this);
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tip);
    setPicture(button, picture);
    return button;
}

void RubberBand::setPicture(QPushButton* button, const QString& picture)
{
    button->setProperty("picture", picture);
    button->setStyleSheet(QString("QPushButton{border-image: url(%1);border-radius: 1px;}").arg(picture));
}

QRect RubberBand::band() const
{
    return rubber->geometry();
}

// Checked means unlocked: the button starts unchecked, so resizing is held to the ratio at first.
bool RubberBand::free() const
{
    return cmdAspect->isChecked();
}

// Works from the size at the press, not at the last move: pressed at 300 with width 200, a mouse
// at 350 gives 250. The selector's edge is applied last and so wins over kMinSide.
int RubberBand::newWidth(int mx) const
{
    const int w = std::max(kMinSide, mx - pressX + startWidth);
    const int L = rubber->geometry().left();
    return L + w > width() ? width() - L : w;
}

int RubberBand::newHeight(int my) const
{
    const int h = std::max(kMinSide, my - pressY + startHeight);
    const int T = rubber->geometry().top();
    return T + h > height() ? height() - T : h;
}

// Single precision and truncation, so a held band keeps exactly the sizes
// the selector has always given.
int RubberBand::ratioWidth(int h) const
{
    return int(float(h) * (float(width()) / float(height())));
}

int RubberBand::ratioHeight(int w) const
{
    return int(float(w) * (float(height()) / float(width())));
}

// Looks at x alone, so the strip runs the full height of the selector. A band at 160 with width
// 320 has its right at 479 and is caught from 476 to 482.
bool RubberBand::onRightEdge(int mx) const
{
    const int R = rubber->geometry().right();
    return R - kEdge <= mx && mx <= R + kEdge;
}

bool RubberBand::onBottomEdge(int my) const
{
    const int B = rubber->geometry().bottom();
    return B - kEdge <= my && my <= B + kEdge;
}

void RubberBand::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Each resize puts the band back to the middle half and drops what was selected.
    rubber->setGeometry(width() / 4, height() / 4, width() / 2, height() / 2);
}

void RubberBand::mousePressEvent(QMouseEvent* event)
{
    const int mx = event->pos().x();
    const int my = event->pos().y();
    const QRect g = rubber->geometry();
    // The inner area stops short of the edge strips, so a press there cannot mean both moving and
    // resizing. For a move pressX and pressY are offsets within the band, for a resize they are
    // points in the selector.
    if (g.left() + 5 < mx && mx < g.right() - 4 && g.top() + 5 < my && my < g.bottom() - 4) {
        moving = true;
        pressX = mx - g.left();
        pressY = my - g.top();
        setCursor(Qt::SizeAllCursor);
        return;
    }
    const bool right = onRightEdge(mx);
    const bool bottom = onBottomEdge(my);
    if (right) {
        widthResize = true;
        pressX = mx;
        startWidth = g.width();
        setCursor(Qt::SizeHorCursor);
    }
    if (bottom) {
        heightResize = true;
        pressY = my;
        startHeight = g.height();
        setCursor(Qt::SizeVerCursor);
    }
    // Both branches above have already stored the start values the corner needs.
    if (right && bottom) {
        widthResize = heightResize = false;
        cornerResize = true;
        setCursor(Qt::SizeFDiagCursor);
    }
}

void RubberBand::mouseMoveEvent(QMouseEvent* event)
{
    const int mx = event->pos().x();
    const int my = event->pos().y();
    if (moving)
        moveRubberBand(mx, my);
    else if (widthResize)
        resizeHorizontally(mx);
    else if (heightResize)
        resizeVertically(my);
    else if (cornerResize)
        resizeCorner(mx, my);
    else
        changeCursorShape(mx, my);
}

void RubberBand::mouseReleaseEvent(QMouseEvent*)
{
    moving = widthResize = heightResize = cornerResize = false;
}

void RubberBand::moveRubberBand(int mx, int my)
{
    const QRect g = rubber->geometry();
    int left = mx - pressX;
    if (left + g.width() > width())
        left = width() - g.width();
    left = std::max(0, left);
    int top = my - pressY;
    if (top + g.height() > height())
        top = height() - g.height();
    // Done last, so a band taller than the selector, as the ratio lock can make it, rests at 0.
    top = std::max(0, top);
    rubber->setGeometry(left, top, g.width(), g.height());
}

void RubberBand::resizeHorizontally(int mx)
{
    const QRect g = rubber->geometry();
    int w = newWidth(mx);
    int h = free() ? g.height() : ratioHeight(w);
    // When the height does not fit, it decides instead: a held band at top 90 in 640 x 360,
    // dragged to width 500, would need 281, so it becomes 480 x 270.
    if (g.top() + h > height()) {
        h = height() - g.top();
        w = free() ? g.width() : ratioWidth(h);
    }
    rubber->setGeometry(g.left(), g.top(), w, h);
}

void RubberBand::resizeVertically(int my)
{
    const QRect g = rubber->geometry();
    int h = newHeight(my);
    int w = free() ? g.width() : ratioWidth(h);
    if (g.left() + w > width()) {
        w = width() - g.left();
        h = free() ? g.height() : ratioHeight(w);
    }
    rubber->setGeometry(g.left(), g.top(), w, h);
}

void RubberBand::resizeCorner(int mx, int my)
{
    const QRect g = rubber->geometry();
    int w = newWidth(mx);
    int h;
    if (free()) {
        h = newHeight(my);
    } else {
        // A held corner follows the mouse's x alone; my has no effect.
        h = ratioHeight(w);
        if (g.top() + h > height()) {
            h = height() - g.top();
            w = ratioWidth(h);
        }
    }
    rubber->setGeometry(g.left(), g.top(), w, h);
}

void RubberBand::changeCursorShape(int mx, int my)
{
    const bool right = onRightEdge(mx);
    const bool bottom = onBottomEdge(my);
    if (right && bottom)
        setCursor(Qt::SizeFDiagCursor);
    else if (right)
        setCursor(Qt::SizeHorCursor);
    else if (bottom)
        setCursor(Qt::SizeVerCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void RubberBand::onAspectClicked()
{
    // Qt has already switched the checked state when clicked arrives, so free() tells the new
    // mode.
    if (free()) {
        setPicture(cmdAspect, ":crop_unlock");
        return;
    }
    setPicture(cmdAspect, ":crop_lock");
    // Held again: the band takes the selector's proportions from its width,
    // even past the bottom.
    const QRect g = rubber->geometry();
    rubber->setGeometry(g.left(), g.top(), g.width(), ratioHeight(g.width()));
}
