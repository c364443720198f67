#pragma once
#include "core/IAudioSource.h"
#include "core/VideoSource.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <functional>

// A picture-and-sound source fed by an outside producer through one
// callback. The producer's class completes it with the audio controls it
// keeps itself (mute state, delay, level, preview).
class XMSource : public QObject, public IAudioSource, public VideoSource
{
    Q_OBJECT
public:
    explicit XMSource(QString title, QObject* parent = nullptr);

    // kind 1: a picture of `size` bytes in `pixelFormat` (rows top first
    // when `flag` is not 0); any other kind: `size` bytes of sound.
    void buffer_callback(int kind, int pixelFormat, int flag, char* data, int width, int height, int size);

    // Sound kept so far (at most eleven callbacks' worth of equal size).
    QByteArray audioBytes();

    // VideoSource
    void freeSource() override;

    // IAudioSource
    QString getTitle() override { return title; }
    void mute() override {}
    void unmute() override {}
    void setVolume(double v) override { volume = v; }
    double getVolume() override { return volume; }
    void getAudioLevels(double*) override {}

    // Told before the source goes: lets the producer stop calling.
    std::function<void()> releaseProducer;

signals:
    void yieldFrame(const QImage& image);

private:
    QString title;
    double volume = 1.0;
    QMutex audioLock;
    QByteArray audio;
};

// Forwards a producer's buffer to the callback source `target`.
void buffer_callback(int kind, int pixelFormat, int flag, char* data, unsigned long long time,
                     unsigned long long extra, int width, int height, int size, void* target);
