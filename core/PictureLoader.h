#pragma once
#include <QImage>
#include <QSize>
#include <QString>

class QImageReader;

// Reads every picture the engine takes from a file (scene schemas and slot
// masks, logo, background, stills, the frames of animated pictures) with a
// bound on what decoding may allocate. The size a picture's header states
// is checked before a pixel is decoded: a picture above the limits is
// refused with the line "PICTURE TOO LARGE, REFUSED:", one whose size cannot
// be learnt without decoding with "PICTURE SIZE UNKNOWN, REFUSED:". A
// picture wanted smaller than it is decodes scaled where the format can
// (JPEG at 1/2, 1/4, 1/8 in the decoder, SVG rendered at the wanted size);
// other formats decode whole, which the limits bound to 400 MB.
class PictureLoader
{
public:
    // At most 16384 pixels on a side and 100 megapixels (400 MB as 32-bit
    // pixels). For a GIF the limits apply to its logical screen, the canvas
    // every frame is decoded onto, whatever size its first frame states.
    static constexpr int maxSide = 16384;
    static constexpr qint64 maxPixels = 100000000;

    // Whether a picture of `size` is within the limits.
    static bool withinLimits(QSize size);

    // The size a `source` picture takes for `want`: both sides above 0 →
    // exactly `want` (aspect ignored); only the height → that height with
    // the width that keeps the aspect (as QImage::scaledToHeight rounds it);
    // otherwise `source` unchanged.
    static QSize fittedSize(QSize source, QSize want);

    // The size `reader`'s picture states before decoding, when both it and
    // its size fitted to `want` are within the limits; an invalid size
    // otherwise, with the refusal logged. Files that are not regular files
    // (a FIFO, a device, a folder) are refused too. A file that is no
    // picture at all is not logged here: the caller says why.
    static QSize checkedSize(QImageReader& reader, QSize want = QSize());

    // The picture at `path` (a file or a ":" resource) fitted to `want` as
    // fittedSize says, scaled with `mode` where the decoder does not scale.
    // A null image when it is refused, is no picture, or fails to decode.
    static QImage load(const QString& path, QSize want = QSize(),
                       Qt::TransformationMode mode = Qt::SmoothTransformation);

    // `picture` brought to fittedSize(picture's size, want) with `mode`.
    static QImage fit(const QImage& picture, QSize want, Qt::TransformationMode mode);
};
