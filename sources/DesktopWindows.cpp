/*
 * Fills the window chooser and takes its pictures from the X11 desktop. Window lists are filtered
 * by size before they become items, and a grabbed X11 image is turned into a QImage and then a
 * pixmap.
 */
#include "sources/DesktopWindows.h"

#include <QListWidget>

QList<X11WindowInfo> capturableWindows(const QList<X11WindowInfo>& windows)
{
    QList<X11WindowInfo> kept;
    for (const X11WindowInfo& w : windows)
        if (w.bounds.width() >= 40 && w.bounds.height() >= 40)
            kept << w;
    return kept;
}

void fillWindowList(QListWidget* list, const QList<X11WindowInfo>& windows)
{
    for (const X11WindowInfo& w : capturableWindows(windows)) {
        auto* item = new QListWidgetItem(w.owner, list);
        item->setData(Qt::UserRole, int(w.id));
        item->setToolTip(w.title);
    }
    // Sorting comes before the two fixed entries go in, so they stay on top whatever the windows
    // are called. Each is inserted at row 0, which leaves "Capture Zone" above "Screen".
    list->sortItems(Qt::AscendingOrder);
    auto* screen = new QListWidgetItem(QObject::tr("Screen"));
    screen->setData(Qt::UserRole, 0);
    list->insertItem(0, screen);
    auto* zone = new QListWidgetItem(QObject::tr("Capture Zone"));
    zone->setData(Qt::UserRole, -1000);
    list->insertItem(0, zone);
}

void fillWindowList(QListWidget* list, bool allWindows)
{
    X11Desktop desktop;
    fillWindowList(list, desktop.listWindows(allWindows));
}

QImage toImage(const X11Image& image)
{
    // The QImage built on the pixels does not own them; the deep copy lets the result outlive
    // `image`.
    if (image.width <= 0 || image.height <= 0)
        return QImage();
    // B, G, R, A bytes are ARGB32 on a little-endian machine.
    return QImage(image.pixels.data(), image.width, image.height, image.stride, QImage::Format_ARGB32).copy();
}

QPixmap getScreenshot(unsigned int window)
{
    X11Desktop desktop;
    X11Image shot;
    const bool ok = window == 0 ? desktop.grabRoot(shot) : desktop.grabWindow(window, shot);
    return ok ? QPixmap::fromImage(toImage(shot)) : QPixmap();
}
