#pragma once
#include <QString>

// Where and how one counter's number is painted on a reactions-overlay
// background (background pixels, 72 dpi).
struct FBItemTheme
{
    QString name; // the counter name
    int x = 0;
    int y = 0;
    bool bold = false;
    bool italic = false;
    int fontSize = 0;
    QString fontFamily;
    QString color;
};
