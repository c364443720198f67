#include "core/LogoManager.h"
#include "core/PictureLoader.h"

#include <QDebug>

LogoManager::LogoManager(QSize size)
    : PictureLayer(size)
{
}

LogoManager::~LogoManager()
{
    stopLoading();
}

void LogoManager::refreshLogo(QString file, QString position, int percent)
{
    // An empty file or position keeps whatever logo is there, pending upload included.
    if (file.isEmpty() || position.isEmpty())
        return;
    if (position == "hidden") {
        cancelLoad(); // a logo still being decoded would show it again
        QMutexLocker lock(&mutex);
        visible = false;
        return;
    }
    if (percent <= 0)
        percent = workSize.width() == workSize.height() ? 15 : 25;
    const int height = static_cast<int>(static_cast<float>(workSize.height()) * percent / 100);

    // Decoded on the loader thread: the window must not wait on it, nor the
    // video thread on the lock.
    load([this, file, position, percent, height](const std::function<bool()>& superseded) {
        const bool isGif = file.endsWith(".gif");
        GIFReader frames;
        QImage still;
        QSize size;
        if (isGif) {
            size = frames.openFile(file, 0, height, superseded);
            qDebug() << "LOAD ANIMATED LOGO:" << size;
        } else {
            still = readStatic(file, height);
            size = sizeOf(still);
        }

        QMutexLocker lock(&mutex);
        if (superseded())
            return;
        if (size.width() <= 0 || size.height() <= 0) {
            qDebug() << "LOGO NOT LOADED, HIDDEN:" << file;
            visible = false;
            return;
        }
        animated = isGif;
        if (isGif)
            gif.swap(frames);
        else
            image = still;
        logoWidth = size.width();
        logoHeight = size.height();
        matrix = placement(position, size, percent != 100);
        needsUpload = true;
        visible = true;
        // The previous frames leave with `frames`, here rather than on the GUI thread.
    });
}

QSize LogoManager::loadAnimatedLogo(QString file, int height)
{
    cancelLoad(); // a choice still being decoded would replace this one
    GIFReader frames;
    const QSize size = frames.openFile(file, 0, height);
    qDebug() << "LOAD ANIMATED LOGO:" << size;
    QMutexLocker lock(&mutex);
    animated = true;
    gif.swap(frames);
    return size;
}

QSize LogoManager::loadStaticLogo(QString file, int height)
{
    cancelLoad();
    const QImage still = readStatic(file, height);
    QMutexLocker lock(&mutex);
    animated = false;
    image = still;
    return sizeOf(still);
}

void LogoManager::recalcLogoPosition(QString position, QSize size, bool placeInCorner)
{
    const QMatrix4x4 m = placement(position, size, placeInCorner);
    QMutexLocker lock(&mutex);
    matrix = m;
}

QImage LogoManager::readStatic(const QString& file, int height)
{
    // Decoded at the logo's height where the format can, never above the limits.
    return PictureLoader::load(file, QSize(0, height)).mirrored(false, true);
}

QSize LogoManager::sizeOf(const QImage& picture)
{
    return picture.isNull() ? QSize(-1, -1) : picture.size();
}

QMatrix4x4 LogoManager::placement(const QString& position, QSize size, bool placeInCorner) const
{
    const float sx = static_cast<float>(size.width()) / workSize.width();
    const float sy = static_cast<float>(size.height()) / workSize.height();
    // Margins: 0.8 % of the frame width at the side, 1.2 % of its height at top or bottom.
    float tx = 0, ty = 0;
    if (placeInCorner) {
        if (position == "bottom-right") {
            tx = 0.992f - sx;
            ty = 0.012f;
        } else if (position == "top-left") {
            tx = 0.008f;
            ty = 0.988f - sy;
        } else if (position == "top-right") {
            tx = 0.992f - sx;
            ty = 0.988f - sy;
        } else {
            tx = 0.008f;
            ty = 0.012f;
        }
    }
    QMatrix4x4 m;
    m.translate(tx, ty);
    m.scale(sx, sy);
    return m;
}
