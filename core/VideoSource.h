#pragma once
#include <QJsonObject>
#include <QOpenGLFunctions>
#include <QString>
#include <QVariant>

// Base of every picture source. The registry counts its uses and keeps the
// description under which the scene layout saves it.
class VideoSource : protected QOpenGLFunctions
{
public:
    VideoSource();
    ~VideoSource();

    virtual bool draw(unsigned frame, int* w, int* h);
    virtual void freeSource() = 0;
    virtual void beforeDraw();
    virtual void afterDraw();
    virtual void shutdown();
    virtual void play_pause();
    virtual void play();
    virtual void pause();

    void setPersistentInfo(QString type, QString name, QVariant info);
    QJsonObject getPersistentInfo() const { return persistentInfo; }

    unsigned texture = 0;
    bool vflip = false;
    bool screenTick = false;
    bool isDeckLink = false;
    int width = 0;
    int height = 0;
    int bufferSize = 0;
    unsigned lastFrame = 0;
    unsigned useCount = 0;

protected:
    QJsonObject persistentInfo;
};
