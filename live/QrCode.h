#pragma once
#include <QImage>
#include <QString>

// A QR code of a short text (an address) as a black-on-white picture.
class QrCode
{
public:
    // Each module `scale` pixels square, with the four-module quiet zone
    // readers need; a null picture when the text does not fit a code.
    static QImage render(const QString& text, int scale);
};
