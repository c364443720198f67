/*
 * Sorts a producer's buffers into pictures, pushed on at once, and sound, collected under a lock
 * until it grows too long.
 */
#include "sources/XMSource.h"

#include <QDebug>
#include <QMutexLocker>

XMSource::XMSource(QString t, QObject* parent) : QObject(parent), title(std::move(t)) {}

void XMSource::buffer_callback(int kind, int pixelFormat, int flag, char* data, int w, int h, int size)
{
    if (!data || size <= 0)
        return;
    if (kind == 1) {
        if (w <= 0 || h <= 0)
            return;
        pushVideoData(pixelFormat, flag != 0, data, w, h, size);
        return;
    }
    QMutexLocker lock(&audioLock);
    // With 1920-byte buffers the twelfth call finds 21120 bytes, over the limit of 19200, and
    // drops them all before adding its own.
    if (audio.size() > qint64(size) * 10) {
        audio.clear();
        qDebug() << "XSOURCE CLEAR AUDIO";
    }
    audio.append(data, size);
}

QByteArray XMSource::audioBytes()
{
    QMutexLocker lock(&audioLock);
    return audio;
}

void XMSource::freeSource()
{
    // The producer is told first, so that it can stop calling before the object is deleted.
    if (releaseProducer)
        releaseProducer();
    deleteLater();
}

void buffer_callback(int kind, int pixelFormat, int flag, char* data, unsigned long long, unsigned long long,
                     int width, int height, int size, void* target)
{
    // `target` must have been made from an XMSource pointer; one from another base class may hold
    // a different address.
    if (target)
        static_cast<XMSource*>(target)->buffer_callback(kind, pixelFormat, flag, data, width, height, size);
}
