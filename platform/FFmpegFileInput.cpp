/*
 * Opens a media file for libavformat and answers its read and seek calls from a file descriptor.
 * open() turns away what is not a regular file or lies on a listed kernel file system, then builds
 * an AVIO context that carries the object as its opaque pointer. From then on libavformat calls
 * readPacket() and seek(), which work on one position kept in the object. The read hook is shared
 * between all objects and has its own lock.
 */
#include "platform/FFmpegFileInput.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kBufferBytes = 32 * 1024;

std::mutex hookLock;
FFmpegFileInput::ReadHook& readHook()
{
    static FFmpegFileInput::ReadHook hook;
    return hook;
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

// What a path is when it is no regular file.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Kernel file systems whose "regular" files are generated on each read.
bool isPseudoFileSystem(long type)
{
    switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case 0x62656570: // configfs
        return true;
    default:
        return false;
    }
}

} // namespace

void FFmpegFileInput::setReadHook(ReadHook hook)
{
    std::lock_guard<std::mutex> lock(hookLock);
    readHook() = std::move(hook);
}

std::unique_ptr<FFmpegFileInput> FFmpegFileInput::open(const QString& path, const std::atomic<bool>* cancel,
                                                       QString* why)
{
    const QByteArray name = QFile::encodeName(path);
    if (path.isEmpty()) {
        *why = "no file name";
        return nullptr;
    }
    // Look before opening: opening a FIFO waits for a writer, and opening a
    // device can act on it.
    struct stat before;
    if (::stat(name.constData(), &before) != 0) {
        *why = errnoText(errno);
        return nullptr;
    }
    if (!S_ISREG(before.st_mode)) {
        *why = kindOf(before.st_mode);
        return nullptr;
    }
    std::unique_ptr<FFmpegFileInput> in(new FFmpegFileInput);
    in->filePath = path;
    in->cancelled = cancel;
    // O_NONBLOCK keeps this from waiting if a FIFO has replaced the file since stat(), and
    // O_NOCTTY keeps a terminal from becoming the controlling one. Every early return from here on
    // closes the descriptor through the destructor.
    in->fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in->fd < 0) {
        *why = errnoText(errno);
        return nullptr;
    }
    // The path may have been swapped since it was looked at: judge what was
    // opened.
    struct stat opened;
    struct statfs fs;
    if (::fstat(in->fd, &opened) != 0 || ::fstatfs(in->fd, &fs) != 0) {
        *why = errnoText(errno);
        return nullptr;
    }
    if (!S_ISREG(opened.st_mode)) {
        *why = kindOf(opened.st_mode);
        return nullptr;
    }
    // One regular file can also replace another, so device and inode must both match the first
    // look.
    if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
        *why = "the file changed while it was opened";
        return nullptr;
    }
    if (isPseudoFileSystem(long(fs.f_type))) {
        *why = "a kernel file of /proc or /sys";
        return nullptr;
    }
    // The file is known to be regular now, so reads may go back to blocking mode.
    const int flags = fcntl(in->fd, F_GETFL);
    if (flags >= 0)
        fcntl(in->fd, F_SETFL, flags & ~O_NONBLOCK);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (!buffer) {
        *why = "out of memory";
        return nullptr;
    }
    // The context keeps the object's plain address. That stays valid when the unique_ptr is handed
    // on, since the object itself does not move.
    in->avio = avio_alloc_context(buffer, kBufferBytes, 0, in.get(), &FFmpegFileInput::readPacket, nullptr,
                                  &FFmpegFileInput::seek);
    if (!in->avio) {
        // No context took the buffer over, and the destructor frees it only through avio.
        av_free(buffer);
        *why = "out of memory";
        return nullptr;
    }
    return in;
}

FFmpegFileInput::~FFmpegFileInput()
{
    if (avio) {
        // libavformat may have replaced the buffer: free the one it holds now.
        av_freep(&avio->buffer);
        avio_context_free(&avio);
    }
    if (fd >= 0)
        ::close(fd);
}

int FFmpegFileInput::readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<FFmpegFileInput*>(opaque);
    // Copied under the lock but run without it, so a hook that sleeps holds up neither
    // setReadHook() nor reads of other files.
    ReadHook hook;
    {
        std::lock_guard<std::mutex> lock(hookLock);
        hook = readHook();
    }
    if (hook)
        hook(self->filePath);
    // Checked after the hook, so a flag raised while the hook sleeps still stops this read. A null
    // flag means no cancelling.
    if (self->cancelled && *self->cancelled)
        return AVERROR_EXIT;
    for (;;) {
        // pread() leaves the descriptor's own offset alone, so seek() only has to change position.
        // With 10 bytes left and 32768 asked for, this call returns 10 and the next one
        // AVERROR_EOF.
        const ssize_t n = ::pread(self->fd, buffer, size_t(size), off_t(self->position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        self->position += n;
        return int(n);
    }
}

int64_t FFmpegFileInput::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FFmpegFileInput*>(opaque);
    whence &= ~AVSEEK_FORCE;
    struct stat st;
    // AVSEEK_SIZE asks for the length and moves nothing; SEEK_END needs the same size further
    // down.
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        if (::fstat(self->fd, &st) != 0)
            return AVERROR(errno);
        if (whence == AVSEEK_SIZE)
            return int64_t(st.st_size);
    }
    int64_t target;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = self->position + offset; break;
    case SEEK_END: target = int64_t(st.st_size) + offset; break;
    default: return AVERROR(EINVAL);
    }
    // In a file of 1000 bytes, SEEK_END with -100 gives 900, while -1001 is refused and leaves
    // position as it was. A target past the end is accepted, and the next read reports the end of
    // the file.
    if (target < 0)
        return AVERROR(EINVAL);
    self->position = target;
    return target;
}
