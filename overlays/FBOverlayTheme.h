#pragma once
#include "overlays/FBItemTheme.h"

#include <QList>
#include <QString>

// A reactions-overlay theme: its background picture and one item per key of
// its "settings.json", in the keys' sorted order.
struct FBOverlayTheme
{
    QString background; // full path of "background.png", whether or not it exists
    QList<FBItemTheme> items;
};
