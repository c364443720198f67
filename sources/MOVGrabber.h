#pragma once
#include "sources/FrameConverter.h"
#include "sources/MediaDecoder.h"
#include "sources/PcmConverter.h"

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

// Plays one movie or sound file for one "VIDEO" AVSource. The player's own
// thread opens the file and does all of its reading: it decodes the picture
// a few frames ahead, and the sound up to kAheadFrames ahead into the
// source's ring, so the mix clocks never wait on a disk. The video mix takes
// the frame due at the player's clock; the audio mix only reads the ring.
// The sound of a file with a picture starts after its first picture is
// drawn. Starts paused.
//
// Always owned through a shared_ptr: its thread holds one too, so a player
// whose thread is stuck in a slow read outlives stop() and ends on its own.
class MOVGrabber : public std::enable_shared_from_this<MOVGrabber>
{
public:
    // Sound decoded ahead of the mix: 1 s rides out a slow disk. The player
    // reads only while the ring holds less, so the ring never overflows and
    // nothing is dropped; a paused player reads nothing.
    static constexpr int kAheadFrames = 44100;

    MOVGrabber();
    ~MOVGrabber();
    MOVGrabber(const MOVGrabber&) = delete;
    MOVGrabber& operator=(const MOVGrabber&) = delete;

    void init(AVSource* parent);
    // Opens the file on the player's thread and waits a moment for it. False
    // when it could not be opened (with the log line saying why); true when
    // it is open, or still opening on a slow path (it goes on in the
    // background).
    bool start(const QString& path);
    // Never waits long: from its return on the player no longer touches its
    // source, and its thread ends by itself.
    void stop();

    // True when this started playback.
    bool play_pause();
    void play();
    void pause();
    // False for a file that failed to open.
    bool isPlay() const { return playing && state != State::Failed; }
    // Moves only the picture back to the start.
    void seekVideoToZero();
    // Moves picture and sound back to the start on the open file and its
    // decoders. Sound decoded but not yet in the ring is dropped, and from
    // the return on none of it reaches the ring; the new sound waits for the
    // first picture again.
    void seekToZero();
    bool getHasAudio() const { return hasAudio; }
    bool getHasVideo() const { return hasVideo; }
    bool isOpening() const { return state == State::Opening; }
    bool openFailed() const { return state == State::Failed; }

    // Video mix thread: hands the frame due now to the source; false when
    // none is new.
    bool drawTexture(int* w, int* h);

    // Called once on the player thread when playback reaches the end.
    std::function<void()> onFinished;

    // Seconds of the file played so far.
    double position() const;

private:
    enum class State { Opening, Ready, Failed };

    struct Picture
    {
        double seconds = 0;
        int width = 0;
        int height = 0;
        // The decoded frame itself when the GPU takes it as it is, else BGRA.
        VideoPlanes planes;
        std::vector<uint8_t> pixels;
    };

    void run(std::shared_ptr<MOVGrabber> self);
    void openFile();
    void setState(State s);
    void play_loop();
    bool decodePicture(AVFrame* frame, Picture* out);
    // Under queueLock: keeps the memory of a BGRA picture for the next one.
    void keepSpare(std::vector<uint8_t>&& pixels);
    bool soundWanted();
    void readSound();
    void writeSound();
    void setPlaying(bool on);
    void requestStop();

    AVSource* m_parent = nullptr;
    QString filePath;
    std::atomic<State> state{State::Opening};
    std::atomic<bool> hasVideo{false};
    std::atomic<bool> hasAudio{false};
    // No picture drawn yet: the sound waits for it.
    std::atomic<bool> m_need_wait_video{false};
    // Set by seekToZero until the player thread has moved the sound back:
    // nothing read before it goes into the ring.
    std::atomic<bool> soundRewind{false};
    bool waitLogged = false;

    // The player's clock.
    mutable std::mutex clockLock;
    double clockBase = 0;
    std::chrono::steady_clock::time_point clockSince;
    std::atomic<bool> playing{false};
    double duration = 0;

    // Guards every use of the source from the player thread against stop():
    // once `detached` is set nothing reaches the source any more. Held only
    // for short writes, never across a read of the file.
    std::mutex parentLock;
    bool detached = false;

    // Thread state: opening done, thread ended.
    std::mutex stateLock;
    std::condition_variable stateChanged;
    bool threadEnded = false;
    // Also cancels the reads of the file.
    std::atomic<bool> stopRequested{false};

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
    std::thread worker;

    // Sound road: decoded ahead by the player thread into the source's ring.
    MediaDecoder audio;
    PcmConverter pcm;
    std::vector<char> sound; // decoded, not yet in the ring (held while paused)
    AVFramePtr audioFrame{av_frame_alloc()};
    bool audioEnded = false;
};
