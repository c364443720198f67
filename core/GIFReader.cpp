#include "core/GIFReader.h"
#include "core/PictureLoader.h"

#include <QDebug>
#include <QImageReader>
#include <utility>

GIFReader::GIFReader(QObject* parent)
    : QObject(parent)
{
}

QSize GIFReader::openFile(QString path, int width, int height, const std::function<bool()>& giveUp)
{
    index = -1;
    decoder.reset();
    frames.clear();
    delays.clear();

    const QSize want = width > 0 && height > 0 ? QSize(width, height) : QSize(0, height);
    QImageReader reader(path);
    const bool allowed = PictureLoader::checkedSize(reader, want).isValid();
    frameCount = allowed ? reader.imageCount() : 0;
    loopCount = allowed ? reader.loopCount() : 0;
    qDebug() << "GIF FRAMES:" << frameCount << "LOOPS:" << loopCount;

    qint64 bytes = 0;
    for (int i = 0; i < frameCount; ++i) {
        if (giveUp && giveUp()) {
            qDebug() << "GIF DECODING ABANDONED:" << path;
            frames.clear();
            delays.clear();
            frameCount = 0;
            index = -1;
            return QSize(-1, -1);
        }
        // Formats whose frames differ in size state each one before it is read.
        const QSize next = reader.size();
        QImage frame = next.isValid() && !PictureLoader::withinLimits(next) ? QImage() : reader.read();
        if (frame.isNull()) {
            qDebug() << "GIF READ NULL";
            break;
        }
        // Only after a read does the reader give that frame's own delay;
        // before it, it still gives the previous frame's.
        const int delay = reader.nextImageDelay();
        frame = GIFFrameDecoder::prepare(frame, want);
        bytes += frame.sizeInBytes();
        frames.append(frame);
        delays.append(static_cast<quint16>(delay));
        // Too much to hold: keep frame 0 and decode the others as they come
        // due. Judged for the whole file at frame 0 (GIF frames all take the
        // canvas size), then on the running total (formats whose frames differ).
        if (frameCount > 1 && (i == 0 ? bytes * frameCount : bytes) > wholeFileBudget) {
            qDebug() << "GIF DECODED AS DUE:" << path << frameCount << "frames of" << frames[0].size();
            frames.erase(frames.begin() + 1, frames.end());
            delays.resize(1);
            const int ahead = int(qBound<qint64>(1, aheadBytes / frames[0].sizeInBytes(), aheadFrames));
            decoder = std::make_unique<GIFFrameDecoder>(path, want, frameCount, ahead);
            break;
        }
    }
    if (!decoder)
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
    if (nextTime > now)
        return QImage();
    if (decoder) {
        QImage frame;
        int delay = 0;
        if (!decoder->take(&frame, &delay))
            return QImage(); // still being decoded: due at the next call
        nextTime += static_cast<quint16>(delay);
        ++index;
        return frame;
    }
    const int i = index % frameCount;
    // From the previous due time, not from `now`: the animation keeps its tempo.
    nextTime += delays[i];
    ++index;
    return frames[i];
}

void GIFReader::seekToBegin()
{
    index = 0;
    if (decoder)
        decoder->restart();
}

void GIFReader::swap(GIFReader& other)
{
    frames.swap(other.frames);
    delays.swap(other.delays);
    std::swap(frameCount, other.frameCount);
    std::swap(loopCount, other.loopCount);
    std::swap(index, other.index);
    std::swap(nextTime, other.nextTime);
    decoder.swap(other.decoder);
}
