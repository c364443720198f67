#pragma once
#include "platform/X11Desktop.h"

#include <QImage>
#include <QList>
#include <QPixmap>

class QListWidget;

// The window chooser's list and pictures.

// Windows at least 40 x 40 (all of them, or only those on screen).
QList<X11WindowInfo> capturableWindows(const QList<X11WindowInfo>& windows);
// The list: "Capture Zone" (-1000), "Screen" (0), then one item per window
// (text the owning program, data under Qt::UserRole its number), sorted.
void fillWindowList(QListWidget* list, bool allWindows);
void fillWindowList(QListWidget* list, const QList<X11WindowInfo>& windows);
// A window's picture, or the whole screen's for 0; null when there is none.
QPixmap getScreenshot(unsigned int window);
QImage toImage(const X11Image& image);
