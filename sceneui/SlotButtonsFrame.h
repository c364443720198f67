#pragma once
#include <QFrame>

// A row of slot buttons that says when the pointer comes and goes, so the
// preview can hide the other slots' buttons meanwhile.
class SlotButtonsFrame : public QFrame
{
    Q_OBJECT
public:
    explicit SlotButtonsFrame(QWidget* parent = nullptr) : QFrame(parent) {}

signals:
    void enterFrameArea();
    void leaveFrameArea();

protected:
    void enterEvent(QEvent*) override { emit enterFrameArea(); }
    void leaveEvent(QEvent*) override { emit leaveFrameArea(); }
};
