#pragma once
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct AVIOContext;

// A movie or sound file handed to libavformat through reads of our own.
// Only a regular file on a real file system is taken: no device, FIFO,
// socket, directory, /proc or /sys entry, since opening or reading those can
// block for ever, never end or have side effects. The path is never given to
// FFmpeg as a URL, so no protocol (pipe:, http:, concat:) is reached through it.
class FFmpegFileInput
{
public:
    ~FFmpegFileInput();
    FFmpegFileInput(const FFmpegFileInput&) = delete;
    FFmpegFileInput& operator=(const FFmpegFileInput&) = delete;

    // Null with the reason in *why. Reads fail once `*cancel` turns true, so
    // that a stop need not wait for the end of a slow file.
    static std::unique_ptr<FFmpegFileInput> open(const QString& path, const std::atomic<bool>* cancel,
                                                 QString* why);

    // For AVFormatContext::pb; owned by this object.
    AVIOContext* io() const { return avio; }
    const QString& path() const { return filePath; }

    // For tests: runs before every read of any file, on the reading thread
    // (a hook that sleeps stands for a slow disk). Empty removes it.
    using ReadHook = std::function<void(const QString& path)>;
    static void setReadHook(ReadHook hook);

private:
    FFmpegFileInput() = default;
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    QString filePath;
    int fd = -1;
    int64_t position = 0;
    const std::atomic<bool>* cancelled = nullptr;
    AVIOContext* avio = nullptr;
};
