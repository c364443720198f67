#pragma once
#include "core/EngineFigures.h"
#include <QList>
#include <QSize>
#include <QString>
#include <QVariant>

class MainScene;
class MOSource;
class QObject;
class QOpenGLContext;

// The engine as every other part of the program reaches it (global_manager).
class IManager
{
public:
    virtual void start(int w, int h) = 0;
    virtual void stop() = 0;
    virtual void logger(char* text) = 0;
    virtual void logger_str(QString text) = 0;
    virtual QList<QString> getLogs() = 0;
    virtual MainScene* getMainScene() = 0;
    virtual QObject* addSource(QString type, QString name, QVariant info) = 0;
    virtual void delSource(QString name) = 0;
    virtual void setWorksize(int w, int h) = 0;
    virtual void setBackground(QString path) = 0;
    virtual void refreshLogo(QString file, QString position, int percent) = 0;
    virtual void setAudioOutput(bool on) = 0;
    virtual void setLiveStat(QString text) = 0;
    virtual QString getLiveStat() = 0;
    virtual void setLiveToken(QString token) = 0;
    virtual QString getLiveToken() = 0;
    virtual void startRec(QString url, int width, int height, int videoKbps, int audioKbps) = 0;
    virtual void stopRec() = 0;
    virtual bool startRTMPAir(bool ssl, QString host, int port, QString app, QString stream,
                              int width, int height, int videoKbps, int audioKbps) = 0;
    virtual void stopAir() = 0;
    // Bytes queued and pictures encoded since the stream started; with
    // `dropped`, the pictures that never went out.
    virtual void getAirStat(unsigned long long* bytes, unsigned long long* frames,
                            unsigned long long* dropped = nullptr) = 0;
    virtual QString getRTMPState() = 0;
    virtual void setCommonOpenGLContext(QOpenGLContext* ctx) = 0;
    virtual QOpenGLContext* getCommonOpenGLContext() = 0;
    virtual QSize getWorksize() = 0;
    virtual bool isSQWorksize() = 0;
    virtual void emitConnectionError(QString err) = 0;
    virtual MOSource* addMediaOverlaySource(QString name, QString type, QString file) = 0;
    virtual void delMediaOverlaySource(QString name) = 0;
    virtual void setIgnoreOptimization(bool on) = 0;
    // Clock, encoder and send-list counters (GUI thread).
    virtual EngineFigures engineFigures() = 0;

protected:
    ~IManager() = default;
};

extern IManager* global_manager;

// The recorder's log callback: one line into the engine's log list.
void app_logger(char* text);
