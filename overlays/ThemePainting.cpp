/*
 * Prepares images and fonts for painting overlay themes; each helper works on its arguments alone
 * and keeps no state.
 */
#include "overlays/ThemePainting.h"

void ThemePainting::setSeventyTwoDpi(QImage& image)
{
    // 2835 dots per metre times 0.0254 metres per inch gives about 72 dots per inch.
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
}

QFont ThemePainting::themeFont(const QString& family, int pointSize, bool italic, bool bold)
{
    QFont font;
    if (!family.isEmpty())
        font.setFamily(family);
    if (pointSize > 0)
        font.setPointSize(pointSize);
    font.setItalic(italic);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

void ThemePainting::makePaintable(QImage& image)
{
    switch (image.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return;
    default:
        // A null image has no pixels to convert.
        if (!image.isNull())
            image = image.convertToFormat(QImage::Format_ARGB32);
    }
}
