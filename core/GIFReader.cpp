#include "core/GIFReader.h"
#include "core/PictureLoader.h"

#include <QDebug>
#include <QImageReader>
#include <utility>

GIFReader::GIFReader(QObject* parent)
    : QObject(parent)
{
}

QSize GIFReader::openFile(QString path, int width, int height)
{
    const QSize want = width > 0 && height > 0 ? QSize(width, height) : QSize(0, height);
    QImageReader reader(path);
    index = -1;
    const bool allowed = PictureLoader::checkedSize(reader, want).isValid();
    frameCount = allowed ? reader.imageCount() : 0;
    loopCount = allowed ? reader.loopCount() : 0;
    frames.clear();
    delays.clear();
    qDebug() << "GIF FRAMES:" << frameCount << "LOOPS:" << loopCount;

    for (int i = 0; i < frameCount; ++i) {
        QImage frame = reader.read();
        if (frame.isNull()) {
            qDebug() << "GIF READ NULL";
            break;
        }
        // Only after a read does the reader give that frame's own delay;
        // before it, it still gives the previous frame's.
        const int delay = reader.nextImageDelay();
        if (width > 0 && height > 0)
            frame = frame.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else if (height > 0)
            frame = frame.scaledToHeight(height, Qt::SmoothTransformation);
        frames.append(frame.mirrored(false, true).convertToFormat(QImage::Format_RGBA8888));
        delays.append(static_cast<quint16>(delay));
    }
    frameCount = frames.size();

    index = 0;
    nextTime = 0;
    if (frames.isEmpty()) {
        qDebug() << "GIF NO FRAMES:" << path << reader.errorString();
        return QSize(-1, -1);
    }
    return frames.last().size();
}

QImage GIFReader::getNextFrame(unsigned long long now)
{
    if (frames.isEmpty() || index < 0)
        return QImage();
    if (index == 0) {
        nextTime = now + delays[0];
        index = 1;
        return frames[0];
    }
    if (nextTime <= now) {
        const int i = index % frameCount;
        // From the previous due time, not from `now`: the animation keeps its tempo.
        nextTime += delays[i];
        ++index;
        return frames[i];
    }
    return QImage();
}

void GIFReader::seekToBegin()
{
    index = 0;
}

void GIFReader::swap(GIFReader& other)
{
    frames.swap(other.frames);
    delays.swap(other.delays);
    std::swap(frameCount, other.frameCount);
    std::swap(loopCount, other.loopCount);
    std::swap(index, other.index);
    std::swap(nextTime, other.nextTime);
}
