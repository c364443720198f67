/*
 * Gives the calling thread a new network namespace, switches its loopback interface on through
 * ioctl and remembers the outcome for later calls.
 */
#include "tests/support/PrivateNetwork.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PrivateNetwork {

bool enter(QString* why)
{
    static bool entered = false;
    static QString failure;
    if (entered)
        return true;
    if (!failure.isEmpty()) {
        *why = failure;
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        failure = QStringLiteral("cannot make a network namespace (unshare: %1; needs root)")
                      .arg(QString::fromLocal8Bit(strerror(errno)));
        *why = failure;
        return false;
    }
    // Opened after unshare(), because a socket belongs to the namespace it was made in; an earlier
    // one would reach the old loopback.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (up) {
        req.ifr_flags |= IFF_UP | IFF_RUNNING;
        up = ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    // Saved at once, since close() may overwrite errno before the message is built.
    const int err = errno;
    if (fd >= 0)
        close(fd);
    if (!up) {
        failure = QStringLiteral("cannot bring up the loopback interface: %1").arg(QString::fromLocal8Bit(strerror(err)));
        *why = failure;
        return false;
    }
    entered = true;
    return true;
}

}
