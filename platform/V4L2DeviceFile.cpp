/*
 * Opens a video node once and sends it ioctls, handing a failure back as an errno value.
 */
#include "platform/V4L2DeviceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

V4L2DeviceFile::V4L2DeviceFile(const QString& path)
{
    // Non-blocking: listing must not wait on a device another program streams from.
    fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        error = errno;
}

V4L2DeviceFile::~V4L2DeviceFile()
{
    if (fd >= 0)
        ::close(fd);
}

int V4L2DeviceFile::query(unsigned long request, void* arg)
{
    if (fd < 0)
        return EBADF;
    int r;
    // A signal can interrupt the call with EINTR before it finishes, so it is repeated.
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? errno : 0;
}
