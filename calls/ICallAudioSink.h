#pragma once

// Where a call room's mix-minus goes: the room's call source, which passes
// it on to the guest while the conversation is up.
class ICallAudioSink
{
public:
    // The room whose mix-minus this sink receives (0, 1 or 2; anything else
    // receives nothing).
    virtual int callRoomIndex() = 0;
    // A sink that has shut down receives nothing.
    virtual bool isCallShutdown() = 0;
    // One 10 ms block (441 frames, 1764 bytes), valid only during the call.
    virtual void sendAudioBuffer(char* pcm, int bytes) = 0;

protected:
    ~ICallAudioSink() = default;
};
