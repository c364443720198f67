#pragma once
#include "sources/AudioStaging.h"
#include "sources/CaptureDeviceInput.h"
#include "sources/FrameConverter.h"
#include "sources/MediaDecoder.h"
#include "sources/PcmConverter.h"

#include <QMutex>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class AVSource;

// Captures one camera or microphone for one AVSource. A capture thread reads
// the device; pictures go to the source through a one-frame latch (the first
// frame after a mix is kept until the next mix has drawn it, later ones are
// dropped), sound goes to the source's ring in blocks of 2048 bytes or more.
class AVGrabber
{
public:
    AVGrabber();
    ~AVGrabber();
    AVGrabber(const AVGrabber&) = delete;
    AVGrabber& operator=(const AVGrabber&) = delete;

    void init(AVSource* parent, int type);
    // Opens the device and starts capturing; false (with the log line) when
    // the device is missing or will not open.
    bool start(const QString& uniqueId);
    void stop();

    bool getHasAudio() const { return hasAudio; }
    bool getHasVideo() const { return hasVideo; }
    const CaptureDeviceInput& getDevice() const { return device; }
    // Reopens the device in the format whose text equals `text`; nothing
    // changes when no format has it.
    void setFormat(const QString& text);

    // Video mix thread: true with the size when a frame is latched (it is in
    // the source's frame buffer by then).
    bool drawTexture(int* w, int* h);
    // After the mix: the next captured frame may be latched.
    void afterDraw();

    // The device stopped delivering (unplugged, or a failed reopen).
    bool lost() const { return deviceLost; }
    unsigned long long framesArrived() const { return arrived; }
    unsigned long long framesDropped() const { return dropped; }
    // The pixel code frames are handed on in: packed UYVY for the camera
    // types that capture 4:2:2, BGRA for the rest.
    static int pixelCodeForType(int type);

private:
    bool openAndRun();
    void halt();
    void run();
    void onVideo(const AVFrame* frame);
    void onAudio(const AVFrame* frame);

    AVSource* m_parent = nullptr;
    int m_processing_video_type = 0;
    std::atomic<bool> hasVideo{false};
    std::atomic<bool> hasAudio{false};
    CaptureDeviceInput device;
    MediaDecoder decoder;
    FrameConverter converter;
    PcmConverter pcm;
    std::unique_ptr<AudioStaging> staging;
    std::vector<uint8_t> picture;
    std::vector<char> sound;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<bool> deviceLost{false};
    // Set by the capture thread once the frame is in the source (release),
    // cleared by the mix (after it has drawn it).
    std::atomic<bool> latched{false};
    // Video mix thread: this mix drew the latched frame. A frame latched
    // while the mix runs is kept for the next one: the software compositor
    // spends most of a tick drawing, and a camera running at the clock's rate
    // would otherwise lose nearly every frame in that window.
    bool latchDrawn = false;
    int latchedWidth = 0;
    int latchedHeight = 0;
    std::atomic<unsigned long long> arrived{0};
    std::atomic<unsigned long long> dropped{0};
    // Written when the device opens, logged by the first draw after it.
    QMutex formatLock;
    QString formatLine;
    bool m_need_log_format = true;
};
