#pragma once
#include "calls/IWebRTCManager.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <atomic>

// A call client that only records what a room or a call source hands it, and
// lets the test play the client's part: report a candidate, an answer or a
// state, deliver a guest picture or sound block. The real client cannot say
// what it was given; the end-to-end tests use the real one.
class RecordingCallClient : public zvrtc::IWebRTCManager
{
public:
    RecordingCallClient() = default;
    ~RecordingCallClient() = default;

    void init(zvrtc::IceCallback ice, zvrtc::LocalDescriptionCallback local, zvrtc::StateCallback state) override
    {
        QMutexLocker lock(&mutex);
        iceCb = std::move(ice);
        localCb = std::move(local);
        stateCb = std::move(state);
        ++inits;
    }
    void deinit() override {}
    bool isOfferReceived() override { return false; }
    void setupCaptureCallback(zvrtc::VideoCallback video, zvrtc::AudioCallback audio) override
    {
        QMutexLocker lock(&mutex);
        videoCb = std::move(video);
        audioCb = std::move(audio);
        ++captureSetups;
    }
    void stopCapture(const std::string&) override {}
    void stopAllCaptures() override {}
    bool receiveOffer(const std::string& sdp) override
    {
        QMutexLocker lock(&mutex);
        events << "offer " + QString::fromStdString(sdp);
        return true;
    }
    bool receiveIceCandidate(const std::string& mid, int index, const std::string& candidate) override
    {
        QMutexLocker lock(&mutex);
        events << QString("candidate %1 %2 %3").arg(QString::fromStdString(mid)).arg(index).arg(QString::fromStdString(candidate));
        return true;
    }
    void pushAudioData(const void*, int bytes) override
    {
        audioBlocks++;
        lastAudioBytes = bytes;
    }
    void pushVideoData(const void* bgra, int bytes, int width, int height) override
    {
        QMutexLocker lock(&mutex);
        ++pictures;
        lastPicture = QByteArray(static_cast<const char*>(bgra), bytes);
        lastWidth = width;
        lastHeight = height;
    }
    void cancelConversation() override { cancels++; }

    // The client's side, as its threads would call the room.
    void reportCandidate(const std::string& mid, int index, const std::string& line) { iceCb(mid, index, line); }
    void reportAnswer(const std::string& sdp) { localCb(sdp); }
    void reportState(int state) { stateCb(state); }
    // False while no capture callback is installed.
    bool deliverPicture(unsigned char* argb, int width, int height)
    {
        QMutexLocker lock(&mutex);
        if (!videoCb)
            return false;
        videoCb(argb, width, height);
        return true;
    }
    bool deliverSound(unsigned char* pcm, int bytes)
    {
        QMutexLocker lock(&mutex);
        if (!audioCb)
            return false;
        audioCb(pcm, bytes);
        return true;
    }

    QStringList received()
    {
        QMutexLocker lock(&mutex);
        return events;
    }
    int pictureCount()
    {
        QMutexLocker lock(&mutex);
        return pictures;
    }
    QByteArray picture(int* width = nullptr, int* height = nullptr)
    {
        QMutexLocker lock(&mutex);
        if (width)
            *width = lastWidth;
        if (height)
            *height = lastHeight;
        return lastPicture;
    }

    std::atomic<int> audioBlocks{0};
    std::atomic<int> lastAudioBytes{0};
    std::atomic<int> cancels{0};
    int inits = 0;
    int captureSetups = 0;

private:
    QMutex mutex;
    zvrtc::IceCallback iceCb;
    zvrtc::LocalDescriptionCallback localCb;
    zvrtc::StateCallback stateCb;
    zvrtc::VideoCallback videoCb;
    zvrtc::AudioCallback audioCb;
    QStringList events;
    int pictures = 0;
    QByteArray lastPicture;
    int lastWidth = 0;
    int lastHeight = 0;
};
