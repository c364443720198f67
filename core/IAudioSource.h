#pragma once
#include <QString>

// The audio side of a source, as the mixer and the volume strips see it.
class IAudioSource
{
public:
    virtual QString getTitle() = 0;
    virtual void mute() = 0;
    virtual void unmute() = 0;
    virtual bool isMuted() = 0;
    virtual void setVolume(double volume) = 0;
    virtual double getVolume() = 0;
    virtual void getAudioLevels(double* levels) = 0;
    // False when the source refused the change (another one is still being
    // applied); the delay then stays as it was.
    virtual bool addAudioDelay(int ms) = 0;
    virtual float getLevel() = 0;
    virtual void setLevel(float level) = 0;
    virtual bool getAudioPreviewMode() = 0;
    virtual void setAudioPreviewMode(bool on) = 0;

protected:
    ~IAudioSource() = default;
};
