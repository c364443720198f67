#pragma once

// The guests' mix-minus builder as the engine feeds it: the programme
// without the guests and each guest's sound from the audio tick, and one
// send per call-audio tick.
class ICallAudioMixer
{
public:
    virtual ~ICallAudioMixer() = default;
    // Audio worker side.
    virtual void writeCommonMix(unsigned int* frames, int count) = 0;
    virtual void writeCallInput(int room, unsigned int* frames, int count, double volume) = 0;
    // Call-audio worker side.
    virtual void mixAndSend() = 0;
};
