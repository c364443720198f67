/*
 * Reads single figures in kB from /proc/self/status and resets the kernel's peak value.
 */
#include "tests/support/ProcessMemory.h"

#include <QByteArray>
#include <QFile>

#if defined(__SANITIZE_ADDRESS__)
#define ZV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested, because a preprocessor without __has_feature cannot parse the call in the #elif line
// itself.
#define ZV_ADDRESS_SANITIZER 1
#endif
#endif

namespace ProcessMemory {

static qint64 statusKb(const QByteArray& key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:   12345 kB" becomes "12345 kB" without the key and gives 12345; a missing key
        // gives -1.
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 residentKb()
{
    return statusKb("VmRSS:");
}

qint64 peakKb()
{
    return statusKb("VmHWM:");
}

bool resetPeak()
{
    QFile refs("/proc/self/clear_refs");
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

qint64 allocatorSlackMb()
{
#ifdef ZV_ADDRESS_SANITIZER
    return 320;
#else
    return 0;
#endif
}

} // namespace ProcessMemory
