#pragma once
#include "core/IAudioSource.h"
#include "core/VideoSource.h"
#include "sources/AudioRingBuffer.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>

// A source that can carry sound: cameras, microphones, movie and sound files,
// and the base of the DeckLink, NDI and call sources. Its producer writes the
// internal audio format into the ring; the audio tick pulls one 20 ms chunk,
// with the source's delay applied at that pull.
class AVSource : public QObject, public IAudioSource, public VideoSource
{
    Q_OBJECT
public:
    static constexpr int kChunkFrames = 882;          // 20 ms
    static constexpr int kRingFrames = 5000 * 882;    // 100 s

    AVSource(QString type, QString name, QObject* parent = nullptr);
    ~AVSource() override;

    // VideoSource
    virtual void freeSource() override;
    virtual void shutdown() override;

    // IAudioSource
    virtual void addAudioDelay(int ms) override;
    virtual QString getTitle() override;
    virtual void mute() override;
    virtual void unmute() override;
    virtual bool isMuted() override;
    virtual void setVolume(double v) override;
    virtual double getVolume() override;
    virtual void getAudioLevels(double* levels) override;
    virtual float getLevel() override;
    virtual void setLevel(float l) override;
    virtual bool getHasAudio();
    virtual bool getAudioPreviewMode() override;
    virtual void setAudioPreviewMode(bool on) override;

    // The mixer's pull, on the audio mix thread. The chunk stays valid (and
    // untouched by the producer) until releaseAudioChunk() or the next pull.
    bool readAudioChunk(unsigned int** out);
    void releaseAudioChunk();
    // Before each pull while the file-audio flag is set: lets a file player
    // top up the ring.
    void prefillAudioForMix(int bytes);
    // Producer entry: bytes / 4 whole frames of the internal format.
    void setAudioBuffer(char* data, int bytes);

    int getDelayMs() const { return delayMs; }
    int getPendingChunks() const { return pendingChunks; }
    int availableAudioFrames() const { return ring.getAvailable(); }

signals:
    void movieFinished();

public:
    // Flags the mixer and the engine read; subclasses and the media overlay
    // set them.
    std::atomic<bool> fileAudio{false}; // a file player feeds the ring
    QString title;
    bool isCall = false;                // a call guest: routed to the call mixer
    std::atomic<bool> callActive{false};
    int callIndex = -1;                 // the guest's room, 0-2
    bool isMediaOverlay = false;
    bool isMovie = false;               // type "VIDEO"
    std::atomic<bool> loop{false};
    QString filePath;

protected:
    std::atomic<bool> previewMode{false};
    std::atomic<int> delayMs{0};
    // Chunks still to withhold (> 0) or to skip (< 0) at the next pulls.
    std::atomic<int> pendingChunks{0};
    std::atomic<double> volume{1.0};
    std::atomic<float> level{-108.0f};
    std::atomic<bool> muted{false};
    QMutex lock;
    AudioRingBuffer<unsigned int> ring;
};
