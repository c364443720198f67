#include "sources/AVSource.h"

#include <QDebug>
#include <QStringList>

AVSource::AVSource(QString type, QString name, QObject* parent)
    : QObject(parent), ring(kChunkFrames, kRingFrames)
{
    // DeckLink, NDI and call sources push their pictures and sound themselves.
    if (type == "BDM" || type == "NDI" || type == "DSLR" || type == "CALL")
        return;
    if (type == "VIDEO") {
        isMovie = true;
        title = name;
        filePath = name;
    } else {
        // A device string: localized name, then the unique ID.
        title = name.split("#msp#").value(0);
    }
    qDebug() << "AVSource constructor" << type << name;
}

AVSource::~AVSource() = default;

void AVSource::freeSource() {}

void AVSource::shutdown()
{
    qDebug() << "AV SOURCE SHUTDOWN";
}

// ---- sound ----------------------------------------------------------------

bool AVSource::readAudioChunk(unsigned int** out)
{
    const int pending = pendingChunks;
    if (pending > 0) {
        // Building up a delay: stay silent while the ring fills.
        --pendingChunks;
        return false;
    }
    // Removing a delay: skip the chunks it built up, then go on with the
    // next one, so the source is back on time. What cannot be skipped yet
    // stays pending for the next pulls.
    while (pendingChunks < 0) {
        unsigned int* skipped = nullptr;
        if (!ring.readChunk(&skipped))
            return false;
        ++pendingChunks;
    }
    return ring.readChunk(out);
}

void AVSource::releaseAudioChunk()
{
    ring.releaseChunk();
}

void AVSource::prefillAudioForMix(int)
{
    // Sound-only and movie files read ahead here once a file player exists.
}

void AVSource::setAudioBuffer(char* data, int bytes)
{
    if (!data || bytes < 4)
        return;
    ring.write(reinterpret_cast<const unsigned int*>(data), bytes / 4);
}

bool AVSource::getHasAudio()
{
    return false;
}

void AVSource::addAudioDelay(int ms)
{
    if (pendingChunks != 0) {
        qDebug() << "skip add delay - other are working";
        return;
    }
    if (ms == 0)
        ms = delayMs > 0 ? -delayMs : 0;
    const int chunks = static_cast<int>(static_cast<float>(ms / 20.0));
    // Only this thread starts a change, and only from 0; the mix thread moves
    // the count back to 0.
    int expected = 0;
    if (!pendingChunks.compare_exchange_strong(expected, chunks)) {
        qDebug() << "skip add delay - other are working";
        return;
    }
    delayMs = ms;
}

// ---- IAudioSource accessors ---------------------------------------------

QString AVSource::getTitle() { return title; }
void AVSource::mute() { muted = true; }
void AVSource::unmute() { muted = false; }
bool AVSource::isMuted() { return muted; }
void AVSource::setVolume(double v) { volume = v; }
double AVSource::getVolume() { return muted ? 0.0 : volume.load(); }
void AVSource::getAudioLevels(double*) {}
float AVSource::getLevel() { return level; }
void AVSource::setLevel(float l) { level = l; }
bool AVSource::getAudioPreviewMode() { return previewMode; }
void AVSource::setAudioPreviewMode(bool on) { previewMode = on; }
