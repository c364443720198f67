#pragma once
#include <QtGlobal>

// This process's resident memory, read from /proc/self/status, for generous
// memory bounds in tests and benchmarks (never for exact figures).
namespace ProcessMemory {
qint64 residentKb();
// The highest resident size since the start or the last resetPeak.
qint64 peakKb();
// Makes the peak the current resident size; false where the kernel does not
// allow it (the peak then counts from the start of the process).
bool resetPeak();
// Memory the allocator may keep resident beyond what the program holds: in
// an AddressSanitizer build its quarantine of freed blocks (256 MB by
// default) and some more; nothing otherwise.
qint64 allocatorSlackMb();
}
