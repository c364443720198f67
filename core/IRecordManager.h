#pragma once
#include "core/EngineFigures.h"

class PixelBuffer;

// The movie recorder as the engine drives it. startRec reports whether the
// recording really started, so a failed start is never shown as recording.
class IRecordManager
{
public:
    virtual void init(void (*log)(char*)) = 0;
    virtual bool startRec(char* url, int width, int height, int videoKbps, int audioKbps) = 0;
    virtual void stopRec() = 0;
    virtual void sendAudioBuffer(char* pcm, int bytes, unsigned long long time, unsigned long long extra) = 0;
    virtual void sendVideoBuffer(PixelBuffer* buffer, unsigned long long time, unsigned long long extra) = 0;
    // The recording encoder's counts for the current recording.
    virtual EncoderCounts recordFigures() { return {}; }
    // The engine deletes the recorder it made when it ends.
    virtual ~IRecordManager() = default;
};
