#pragma once
#include <QString>

// The look of a lower third, read from a theme's "settings.json". Index 0 is
// the main line, index 1 the sub line. Positions and sizes are in the
// 1280x720 design frame, or in background pixels when `original` is 1080.
struct SubtitleTheme
{
    int original = -1; // -1: the key is absent
    int x[2] = {0, 0};
    int y[2] = {0, 0};
    bool bold[2] = {false, false};
    bool italic[2] = {false, false};
    int fontSize[2] = {0, 0};
    QString fontFamily[2];
    QString color[2];
    QString background; // full path of "background.png", whether or not it exists
};
