#pragma once
#include "core/IRecordManager.h"
#include "output/AACEnc.h"
#include "output/Encoder264.h"
#include "output/MovieWriter.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Records the programme into a QuickTime movie: H.264 at the size and rate
// asked, AAC stereo at 44100 Hz. Pictures and sound are stamped by the
// engine's clock times (the ticks handed in) from the first picture of the
// recording, not by when they arrive: a picture arrives a compose later than
// its tick, and sound made up after a long tick arrives in a burst. Sound
// before that picture is dropped.
class RecordManager : public IRecordManager
{
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kBytesPerFrame = 4; // stereo 16-bit
    static constexpr int kFrameMs = 40;      // the engine's 25 pictures a second
    // How far the sound may stray from the clock (three 20 ms ticks) before
    // it is put back in step.
    static constexpr int kResyncFrames = 3 * 882;
    // Picture sizes a recording takes: even (the movie's colour planes are
    // half size) and no larger than the compositor can draw.
    static constexpr int kMaxSide = 8192;
    static bool isRecordableSize(int width, int height);

    RecordManager();
    ~RecordManager();

    void init(void (*log)(char*)) override;
    // `url` is a "file://" URL. False, with the reason in the log, when the
    // size cannot be recorded, the movie cannot be written or an encoder does
    // not open.
    bool startRec(char* url, int width, int height, int videoKbps, int audioKbps) override;
    void stopRec() override;
    // `tick`: the engine's clock time of the chunk or picture, in ms.
    void sendAudioBuffer(char* pcm, int bytes, unsigned long long tick, unsigned long long) override;
    void sendVideoBuffer(PixelBuffer* buffer, unsigned long long tick, unsigned long long) override;
    // Of the current recording, or of the last one once it has ended.
    EncoderCounts recordFigures() override;

    void log(const char* format, ...);

private:
    bool open(const QString& path, int width, int height, int videoKbps, int audioKbps);
    void finishRecording();
    void encodeAudio(const char* pcm, int bytes);
    void flushAudio();
    static double now();

    void (*logFn)(char*) = nullptr;
    // The start and stop of a recording take both; the workers only try, and
    // drop what comes while a recording is being set up or finished.
    std::mutex videoLock;
    std::mutex audioLock;

    std::unique_ptr<MovieWriter> writer;
    Encoder264 video;
    AACEnc audio;
    int videoStream = -1;
    int audioStream = -1;

    std::atomic<double> startTime{0};
    // The first picture's tick: time 0 of the movie; -1 before it.
    std::atomic<long long> originTick{-1};
    double firstPictureDelay = 0;
    std::atomic<bool> waitingForVideo{false};

    // Video worker only (set up under videoLock).
    int64_t lastVideoMs = -1;
    int width = 0;
    int height = 0;
    bool sizeWarned = false;
    // Audio worker only: sound short of a whole AAC packet, where the sound
    // starts in the movie, how much went in and how many packets came out.
    std::vector<char> pending;
    std::vector<char> packetBytes;
    int64_t audioStart = -1;
    int64_t audioFrames = 0;
    int64_t audioPackets = 0;
};

// The recorder factory the engine calls: a new RecordManager, as its
// IRecordManager, through `out`.
void getIRecordManager(void** out);
