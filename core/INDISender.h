#pragma once

class PixelBuffer;

// What the engine needs of the network video sender.
class INDISender
{
public:
    virtual ~INDISender() = default;
    virtual bool init(int width, int height, int fps) = 0;
    virtual void sendVideoFrame(PixelBuffer* buffer) = 0;
    virtual void sendAudioBuffer(char* pcm, int bytes, unsigned long long time, unsigned long long extra) = 0;
};
