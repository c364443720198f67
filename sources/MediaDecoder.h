#pragma once
#include "platform/FFmpegHandles.h"
#include "sources/MediaHandles.h"

#include <QMap>
#include <QString>
#include <atomic>
#include <memory>

class FFmpegFileInput;

// One opened input (a capture device through libavdevice, or a file) with a
// decoder for its best video stream and/or its best audio stream. Frames
// come out one at a time, in the order the decoders give them.
class MediaDecoder
{
public:
    enum class Result { Frame, End, Error };

    MediaDecoder();
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    // `formatName` empty: libavformat probes the input. False with the
    // reason in *error.
    bool open(const QString& formatName, const QString& url, const QMap<QString, QString>& options,
              bool wantVideo, bool wantAudio, QString* error);
    // A file read through `file` (see FFmpegFileInput); the decoder keeps it.
    // Nested opens (playlists, external references) are refused.
    bool openFile(std::unique_ptr<FFmpegFileInput> file, bool wantVideo, bool wantAudio, QString* error);
    void close();
    bool isOpen() const { return bool(input); }
    bool hasVideo() const { return bool(videoDecoder); }
    bool hasAudio() const { return bool(audioDecoder); }

    // The next decoded frame; `*isVideo` says whose. End after the last frame
    // of a finite input; Error with the reason when reading fails.
    Result next(AVFrame* frame, bool* isVideo, QString* error);
    // Back to the first frame.
    bool rewind();
    // Makes a blocking read return (any thread); the input is unusable after.
    void interrupt() { interrupted = true; }

    // Seconds from the stream's start of a frame of that stream.
    double videoSeconds(const AVFrame* frame) const;
    // Seconds per frame of the video stream (0 when unknown).
    double videoFrameSeconds() const;
    // Degrees to turn the picture clockwise to show it upright (0, 90, 180 or
    // 270), from the video stream's display matrix.
    int videoRotation() const;
    // The input's duration in seconds (0 when unknown).
    double durationSeconds() const;
    // What the decoder reads, e.g. "yuyv422" or "h264".
    QString videoFormatName() const;
    AVRational videoFrameRate() const;
    int videoWidth() const { return videoDecoder ? videoDecoder->width : 0; }
    int videoHeight() const { return videoDecoder ? videoDecoder->height : 0; }

    // Decoders opened in this process so far (each may start threads of its
    // own): what a benchmark or a test reads to see that loops reuse them.
    static unsigned long long decodersOpened();

private:
    static int interruptCallback(void* self);
    bool openInput(AVFormatContext* ctx, const QString& url, const AVInputFormat* format, AVDictionary** options,
                   bool wantVideo, bool wantAudio, QString* error);
    bool openDecoder(int index, AVCodecContextPtr* out, QString* error);

    // Declared before the input: it outlives the input that reads through it.
    std::unique_ptr<FFmpegFileInput> file;
    AVFormatInputPtr input;
    AVCodecContextPtr videoDecoder;
    AVCodecContextPtr audioDecoder;
    AVPacketPtr packet;
    int videoIndex = -1;
    int audioIndex = -1;
    bool endOfInput = false;
    bool videoDrained = false;
    bool audioDrained = false;
    std::atomic<bool> interrupted{false};
};
