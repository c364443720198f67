#pragma once
#include "core/IAudioSource.h"

#include <QMetaObject>
#include <atomic>
#include <functional>

class QObject;

// A source's sound as the engine's audio mix and a media overlay use it: the
// 20 ms chunks the mix pulls, the routing flags, and for movie files the
// player's few controls. The engine knows sources with sound only through it.
class AudioMixInput : public IAudioSource
{
public:
    static constexpr int kChunkFrames = 882; // 20 ms of 44100 Hz stereo

    // On the audio worker: one chunk of stereo frames, valid until
    // releaseAudioChunk() or the next read; false while none is ready.
    virtual bool readAudioChunk(unsigned int** out) = 0;
    virtual void releaseAudioChunk() = 0;
    virtual bool getHasAudio() = 0;
    // A slot or a media overlay uses the source (only those are mixed).
    virtual bool isInUse() = 0;

    // Movie files: back to the start, dropping the sound read ahead; `f` runs
    // (in `context`'s thread) when the player reaches the end of the file.
    virtual void restartVideo() = 0;
    virtual QMetaObject::Connection whenMovieFinished(QObject* context, std::function<void()> f) = 0;

    bool isCall = false;                // a call guest: routed to the call mixer
    std::atomic<bool> callActive{false};
    int callIndex = -1;                 // the guest's room, 0-2
    bool isMediaOverlay = false;
    std::atomic<bool> loop{false};
    std::atomic<bool> movieHasVideo{false};

protected:
    ~AudioMixInput() = default;
};
