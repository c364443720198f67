/*
 * Turns text into a picture by letting libqrencode build the module grid and painting each dark
 * module as a square block of pixels.
 */
#include "live/QrCode.h"

#include <qrencode.h>

QImage QrCode::render(const QString& text, int scale)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty() || scale < 1)
        return QImage();
    // Version 0 lets the library choose the smallest size that fits.
    QRcode* code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return QImage();
    const int quiet = 4;
    // 25 modules at scale 4 give (25 + 8) * 4 = 132 pixels a side.
    const int side = (code->width + 2 * quiet) * scale;
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QRgb black = qRgb(0, 0, 0);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit tells dark from light.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                QRgb* row = reinterpret_cast<QRgb*>(picture.scanLine((y + quiet) * scale + dy));
                for (int dx = 0; dx < scale; ++dx)
                    row[(x + quiet) * scale + dx] = black;
            }
        }
    }
    QRcode_free(code);
    return picture;
}
