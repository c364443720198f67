#pragma once
#include "tests/support/EventWait.h"

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTest>

// A top-level window filled with one colour, for desktop-capture tests: the
// X server holds exactly that colour where it is shown.
class ColourWindow : public QRasterWindow
{
public:
    explicit ColourWindow(QColor c, const QString& title = "zv colour window") : colour(c)
    {
        setFlags(Qt::Window | Qt::FramelessWindowHint);
        setTitle(title);
    }

    // Shows it at `geometry` and waits until it is on screen (false if not).
    bool showAt(const QRect& geometry)
    {
        setGeometry(geometry);
        show();
        if (!QTest::qWaitForWindowExposed(this, 10000))
            return false;
        EventWait::spin(100); // the first paint reaches the server
        return true;
    }

    void setColour(QColor c)
    {
        colour = c;
        update();
    }

    uint32_t xid() { return uint32_t(winId()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRect(QPoint(0, 0), size()), colour);
    }

private:
    QColor colour;
};
