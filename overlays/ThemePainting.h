#pragma once
#include <QFont>
#include <QImage>
#include <QString>

// Painting rules shared by the overlay themes.
class ThemePainting
{
public:
    // Theme pictures are painted at 72 dpi, so a font's point size is its
    // size in pixels on any screen.
    static constexpr int dotsPerMeter = 2835;
    static void setSeventyTwoDpi(QImage& image);

    // Qt's normal (50) or bold (75) weight; a size that is not above 0 keeps
    // the toolkit's default size; an empty family the default family.
    static QFont themeFont(const QString& family, int pointSize, bool italic, bool bold);

    // A picture that QPainter paints on with alpha: indexed-colour,
    // monochrome and other narrow formats become ARGB32.
    static void makePaintable(QImage& image);
};
