#include "core/BKGManager.h"
#include "core/PictureLoader.h"

#include <QDebug>
#include <QFileInfo>

// Resources of a static library are only linked in when referenced.
static void initImageResources()
{
    Q_INIT_RESOURCE(images);
}

BKGManager::BKGManager(QSize size)
    : PictureLayer(size)
{
    initImageResources();
}

QString BKGManager::defaultBkgName() const
{
    return workSize.width() == workSize.height() ? ":WS_SQ_BKG" : ":WS_BKG";
}

BKGManager::~BKGManager()
{
    stopLoading();
}

void BKGManager::setBackground(QString path)
{
    // Decoded on the loader thread: the window must not wait on it, nor the
    // video thread on the lock.
    load([this, path](const std::function<bool()>& superseded) {
        const bool isGif = path.endsWith(".gif");
        GIFReader frames;
        QImage still;
        if (isGif) {
            const QSize size = frames.openFile(path, workSize.width(), workSize.height(), superseded);
            if (size.width() <= 0 && !superseded())
                qDebug() << "BACKGROUND GIF HAS NO FRAMES, NO BACKGROUND:" << path;
        } else {
            QString file = path;
            if (file.isEmpty() || !QFileInfo::exists(file))
                file = defaultBkgName();
            // Decoded at the work size where the format can, never above the limits.
            still = PictureLoader::load(file, workSize).mirrored(false, true);
            if (still.isNull()) {
                qDebug() << "BACKGROUND NOT A PICTURE, DEFAULT SHOWN:" << file;
                still = PictureLoader::load(defaultBkgName()).mirrored(false, true);
            }
        }

        QMutexLocker lock(&mutex);
        if (superseded())
            return;
        animated = isGif;
        if (isGif)
            gif.swap(frames);
        else
            image = still;
        needsUpload = true;
        enabled = true;
    });
}
