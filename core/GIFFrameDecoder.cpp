#include "core/GIFFrameDecoder.h"
#include "core/PictureLoader.h"

#include <QDebug>
#include <QImageReader>
#include <memory>
#include <utility>

GIFFrameDecoder::GIFFrameDecoder(const QString& file, QSize wanted, int frames, int ahead)
    : path(file)
    , want(wanted)
    , frameCount(frames)
    , depth(ahead)
    , thread([this] { run(); })
{
}

GIFFrameDecoder::~GIFFrameDecoder()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

QImage GIFFrameDecoder::prepare(const QImage& decoded, QSize wanted)
{
    // In place where the picture is not shared: one copy fewer per frame.
    QImage frame = PictureLoader::fit(decoded, wanted, Qt::SmoothTransformation);
    frame = std::move(frame).convertToFormat(QImage::Format_RGBA8888);
    return std::move(frame).mirrored(false, true);
}

bool GIFFrameDecoder::take(QImage* frame, int* delay)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (ready.empty())
            return false;
        *frame = std::move(ready.front().frame);
        *delay = ready.front().delay;
        ready.pop_front();
    }
    wake.notify_all();
    return true;
}

void GIFFrameDecoder::restart()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++generation;
        ready.clear();
    }
    wake.notify_all();
}

void GIFFrameDecoder::run()
{
    std::unique_ptr<QImageReader> reader;
    int position = 0;      // of the frame the reader gives next
    bool skipFirst = true; // frame 0 of this pass is the one the owner holds
    bool stuck = false;    // the file no longer gives a first frame: wait for a restart
    bool loggedNull = false;
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] {
                return stopping || generation != seen || (!stuck && int(ready.size()) < depth);
            });
            if (stopping)
                return;
            if (generation != seen) {
                seen = generation;
                reader.reset();
                skipFirst = true;
                stuck = false;
            }
        }

        if (!reader || position >= frameCount) {
            // Each pass opens the file again, and checks it again: it may
            // have been replaced since it was first read.
            reader = std::make_unique<QImageReader>(path);
            position = 0;
            if (!PictureLoader::checkedSize(*reader, want).isValid()) {
                qDebug() << "GIF FRAMES NO LONGER READ:" << path;
                reader.reset();
                stuck = true;
                continue;
            }
        }
        const QSize next = reader->size();
        QImage decoded = next.isValid() && !PictureLoader::withinLimits(next) ? QImage() : reader->read();
        if (decoded.isNull()) {
            if (position == 0) {
                qDebug() << "GIF FRAMES NO LONGER READ:" << path << reader->errorString();
                stuck = true;
            } else if (!loggedNull) {
                // The frames before it play on, as when the file was read whole.
                qDebug() << "GIF READ NULL";
                loggedNull = true;
            }
            reader.reset();
            continue;
        }
        // Only after a read does the reader give that frame's own delay.
        const int delay = reader->nextImageDelay();
        const int at = position++;
        QImage frame = prepare(decoded, want);
        decoded = QImage();

        std::lock_guard<std::mutex> lock(mutex);
        if (generation != seen)
            continue; // restarted meanwhile: this frame belongs to the old pass
        if (at == 0 && skipFirst) {
            skipFirst = false;
            continue;
        }
        skipFirst = false;
        ready.push_back(Ready{std::move(frame), delay});
    }
}
