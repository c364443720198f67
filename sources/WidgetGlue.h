#pragma once
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

// Keeps a follower window at an offset from its master: shown, hidden,
// moved and closed with it.
class WidgetGlue : public QObject
{
    Q_OBJECT
public:
    WidgetGlue(QWidget* master, QWidget* follower, const QPoint& offset);

    void setOffset(const QPoint& o) { offset = o; }
    QPoint getOffset() const { return offset; }

public slots:
    void onShow();
    void onHide();
    void onMove(QPoint pos);
    void onClose();
    void afterShow();

signals:
    void sigShow();

private:
    QPointer<QWidget> master;
    QPointer<QWidget> follower;
    QPoint offset;
};
