#pragma once
#include <QString>

class MainScene;
class PixelBuffer;
class QOpenGLContext;

// The compositor as the engine drives it. Each output place receives this
// frame's picture for that output, borrowed until the next makeMix; a consumer
// that keeps it longer takes a reference (PixelBuffer::retain). The live
// stream's and the recording's pictures come at the sizes given for them.
class IMainScene
{
public:
    virtual ~IMainScene() = default;
    virtual MainScene* mainScene() = 0;
    virtual void makeMix(unsigned long long time,
                         bool live, PixelBuffer** liveBuffer, int airWidth, int airHeight,
                         bool recording, PixelBuffer** recordBuffer, int recordWidth, int recordHeight,
                         bool ndi, PixelBuffer** ndiBuffer,
                         bool call, PixelBuffer** callBuffer, int callWidth, int callHeight) = 0;
    virtual void setBackground(QString path) = 0;
    virtual void refreshLogo(QString file, QString position, int percent) = 0;
    // The engine stops: a background or logo still being decoded is given up.
    virtual void stopLoadingPictures() {}
    virtual void setIgnoreOptimization(bool on) = 0;
    // The mixing context, already moved to the video worker's thread.
    virtual void setMixContext(QOpenGLContext* context) = 0;
};
