#include "core/GIFFrameDecoder.h"
#include "core/PictureLoader.h"

#include <QDebug>
#include <QImageReader>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <vector>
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
    const QImage src = PictureLoader::fit(decoded, wanted, Qt::SmoothTransformation);
    if (src.isNull())
        return QImage();
    // Converted and turned here, row by row: Qt hands larger conversions to
    // its thread pool, and called from a decoder thread that hand-off
    // corrupted the caller's stack now and then.
    const int w = src.width(), h = src.height();
    QImage out(w, h, QImage::Format_RGBA8888);
    if (out.isNull())
        return QImage();
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = src.constScanLine(y);
        uint8_t* to = out.scanLine(h - 1 - y);
        switch (src.format()) {
        case QImage::Format_ARGB32_Premultiplied:
            libyuv::ARGBUnattenuate(in, 0, row.data(), 0, w, 1);
            libyuv::ARGBToABGR(row.data(), 0, to, 0, w, 1);
            break;
        case QImage::Format_ARGB32:
        case QImage::Format_RGB32:
            libyuv::ARGBToABGR(in, 0, to, 0, w, 1);
            break;
        default:
            for (int x = 0; x < w; ++x) {
                const QRgb p = src.pixel(x, y);
                to[4 * x] = static_cast<uint8_t>(qRed(p));
                to[4 * x + 1] = static_cast<uint8_t>(qGreen(p));
                to[4 * x + 2] = static_cast<uint8_t>(qBlue(p));
                to[4 * x + 3] = static_cast<uint8_t>(qAlpha(p));
            }
            break;
        }
    }
    return out;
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
