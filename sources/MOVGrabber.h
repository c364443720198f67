#pragma once
#include "sources/AudioStaging.h"
#include "sources/FrameConverter.h"
#include "sources/MediaDecoder.h"
#include "sources/PcmConverter.h"

#include <QMutex>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AVSource;

// Plays one movie or sound file for one "VIDEO" AVSource. Picture and sound
// take separate roads: a player thread decodes the picture a few frames
// ahead and the mix takes the frame due at the player's clock; the sound is
// read from a second opening of the file on demand by the audio mix, so the
// mix's pace drives it. Starts paused.
class MOVGrabber
{
public:
    MOVGrabber();
    ~MOVGrabber();
    MOVGrabber(const MOVGrabber&) = delete;
    MOVGrabber& operator=(const MOVGrabber&) = delete;

    void init(AVSource* parent);
    // Opens the file; false (with the log line) when it has neither a
    // picture nor sound that can be decoded.
    bool start(const QString& path);
    void stop();

    // True when this started playback.
    bool play_pause();
    void play();
    void pause();
    bool isPlay() const { return playing; }
    // Moves only the picture back to the start.
    void seekVideoToZero();
    bool getHasAudio() const { return hasAudio; }
    bool getHasVideo() const { return hasVideo; }

    // Video mix thread: hands the frame due now to the source; false when
    // none is new.
    bool drawTexture(int* w, int* h);
    // Audio mix thread: reads the next piece of sound into the ring.
    void beforeAudioMix();

    // Called once on the player thread when playback reaches the end.
    std::function<void()> onFinished;

    // Seconds of the file played so far.
    double position() const;

private:
    struct Picture
    {
        double seconds = 0;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels;
    };

    void run();
    bool decodePicture(AVFrame* frame, Picture* out);
    void setPlaying(bool on);
    void halt();

    AVSource* m_parent = nullptr;
    std::atomic<bool> hasVideo{false};
    std::atomic<bool> hasAudio{false};
    // No picture drawn yet: the sound waits for it.
    std::atomic<bool> m_need_wait_video{false};

    // The player's clock.
    mutable std::mutex clockLock;
    double clockBase = 0;
    std::chrono::steady_clock::time_point clockSince;
    std::atomic<bool> playing{false};
    double duration = 0;

    // Picture road: decoded ahead by the player thread.
    MediaDecoder video;
    FrameConverter converter;
    std::mutex queueLock;
    std::condition_variable wake;
    std::deque<Picture> queue;
    std::vector<std::vector<uint8_t>> spare;
    bool videoEnded = false;
    double videoEnd = 0;
    bool rewindAsked = false;
    bool finishSent = false;
    bool stopping = false;
    std::thread worker;

    // Sound road: read on the audio mix thread.
    QMutex audioLock;
    MediaDecoder audio;
    PcmConverter pcm;
    std::unique_ptr<AudioStaging> staging;
    std::vector<char> sound;
    AVFramePtr audioFrame{av_frame_alloc()};
    bool audioReading = false;
};
