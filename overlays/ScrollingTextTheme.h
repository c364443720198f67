#pragma once
#include <QString>

// The look of a ticker, read from a theme's "settings.json". Font size and
// paddings are strip pixels before the scale factor; the margins are
// work-size pixels and only go to the compositor.
struct ScrollingTextTheme
{
    bool bold = false;
    bool italic = false;
    int fontSize = 0;
    QString fontFamily;
    QString fontColor;
    QString backgroundColor;
    int paddingTop = 0;
    int paddingRight = 0;
    int paddingBottom = 0;
    int paddingLeft = 0;
    int marginLeft = 0;
    int marginRight = 0;
    int marginBottom = 0;
};
