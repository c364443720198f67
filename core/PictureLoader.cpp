#include "core/PictureLoader.h"

#include <QDebug>
#include <QFileInfo>
#include <QIODevice>
#include <QImageReader>
#include <climits>

bool PictureLoader::withinLimits(QSize size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= maxSide && size.height() <= maxSide &&
           qint64(size.width()) * size.height() <= maxPixels;
}

QSize PictureLoader::fittedSize(QSize source, QSize want)
{
    if (want.width() > 0 && want.height() > 0)
        return want;
    if (want.height() > 0 && source.height() > 0) {
        // The rounding of a smooth QImage::scaledToHeight, so that a picture
        // decoded scaled has the size the scaled picture would have.
        const qreal factor = qreal(want.height()) / qreal(source.height());
        return QSize(int(qMin<qreal>(factor * source.width() + 0.9999, INT_MAX)), want.height());
    }
    return source;
}

// A GIF's frames are composed on its logical screen, which the file's first
// ten bytes state; the reader reports only the first frame's own size.
static QSize gifScreen(QImageReader& reader)
{
    QIODevice* device = reader.device();
    if (!device)
        return QSize();
    const QByteArray head = device->peek(10);
    if (head.size() < 10 || !head.startsWith("GIF"))
        return QSize();
    const auto byte = [&](int i) { return int(uchar(head[i])); };
    return QSize(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8);
}

QSize PictureLoader::checkedSize(QImageReader& reader, QSize want)
{
    const QString name = reader.fileName();
    // A FIFO or a device named as a picture would block the reading thread
    // or never end.
    const QFileInfo file(name);
    if (!name.isEmpty() && file.exists() && !file.isFile()) {
        qDebug() << "PICTURE NOT A REGULAR FILE, REFUSED:" << name;
        return QSize();
    }
    if (!reader.canRead())
        return QSize(); // no picture: the caller logs its own line
    QSize size = reader.size();
    if (reader.format() == "gif")
        size = size.expandedTo(gifScreen(reader));
    if (!size.isValid() || size.isEmpty()) {
        qDebug() << "PICTURE SIZE UNKNOWN, REFUSED:" << name;
        return QSize();
    }
    // A picture within the limits may still grow past them when scaled to a
    // height (a long thin strip as a logo).
    const QSize fitted = fittedSize(size, want);
    if (!withinLimits(size) || !withinLimits(fitted)) {
        qDebug() << "PICTURE TOO LARGE, REFUSED:" << name << size << "wanted at" << fitted << "limit" << maxSide
                 << "a side," << maxPixels << "pixels";
        return QSize();
    }
    return size;
}

QImage PictureLoader::fit(const QImage& picture, QSize want, Qt::TransformationMode mode)
{
    const QSize size = fittedSize(picture.size(), want);
    if (picture.isNull() || size == picture.size())
        return picture;
    return picture.scaled(size, Qt::IgnoreAspectRatio, mode);
}

QImage PictureLoader::load(const QString& path, QSize want, Qt::TransformationMode mode)
{
    if (path.isEmpty())
        return QImage();
    QImageReader reader(path);
    const QSize size = checkedSize(reader, want);
    if (!size.isValid())
        return QImage();
    const QSize fitted = fittedSize(size, want);
    // The decoders that scale (PNG row by row, JPEG in its transform, SVG by
    // rendering) never hold the whole picture; they average, so a nearest
    // scaling (exact colours of slot maps) decodes whole and scales after.
    if (fitted != size && mode == Qt::SmoothTransformation && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(fitted);
    const QImage picture = reader.read();
    if (picture.isNull())
        return picture;
    return fit(picture, fitted, mode);
}
