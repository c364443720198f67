#pragma once
#include "core/EngineFigures.h"
#include <QString>

class PixelBuffer;

// What the engine needs of the live session: one stream at a time, fed from
// the video and audio ticks.
class ILiveSession
{
public:
    virtual ~ILiveSession() = default;
    // True when the start was taken on; it never waits for the server. The
    // outcome comes later: "OK" in getRTMPState(), or an "ERROR: ..." text
    // there and one IManager::emitConnectionError() with the reason.
    virtual bool startAir(bool ssl, QString host, int port, QString app, QString stream,
                          int width, int height, int videoKbps, int audioKbps) = 0;
    virtual void stopAir() = 0;
    virtual void sendVideo(PixelBuffer* buffer, unsigned long long tick) = 0;
    // `tick`: the audio clock's time of the chunk, in ms.
    virtual void sendAudio(char* pcm, int bytes, unsigned long long tick) = 0;
    // Payload bytes queued for the server and video frames handed to the encoder.
    virtual void getAirStat(unsigned long long* bytes, unsigned long long* frames) = 0;
    // Pictures of the stream that never went out (encoder or send list full).
    virtual unsigned long long droppedPictures() { return 0; }
    // Bytes, pictures, encoder, send-list and latency figures of the current session.
    virtual LiveFigures liveFigures() { return {}; }
    // "" while connecting or idle, "OK" while publishing, "ERROR: ..." after a failure.
    virtual QString getRTMPState() = 0;
};
