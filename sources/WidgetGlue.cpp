/*
 * Passes a master window's events on to a second window placed relative to it. Both are held
 * through QPointer, so a destroyed follower turns the calls into no-ops.
 */
#include "sources/WidgetGlue.h"

WidgetGlue::WidgetGlue(QWidget* m, QWidget* f, const QPoint& o) : QObject(m), master(m), follower(f), offset(o)
{
    // After the master's own show has finished placing it.
    connect(this, &WidgetGlue::sigShow, this, &WidgetGlue::afterShow, Qt::QueuedConnection);
}

void WidgetGlue::onShow()
{
    emit sigShow();
}

void WidgetGlue::afterShow()
{
    if (!master || !follower)
        return;
    follower->move(master->mapToGlobal(QPoint(0, 0)) + offset);
    follower->show();
}

void WidgetGlue::onHide()
{
    if (follower)
        follower->hide();
}

// A master moved to (100, 50) with offset (0, 40) puts the follower at (100, 90).
void WidgetGlue::onMove(QPoint pos)
{
    if (follower)
        follower->move(pos + offset);
}

void WidgetGlue::onClose()
{
    if (follower)
        follower->close();
}
