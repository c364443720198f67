#pragma once

// Ends the process in order when the X server connection breaks. Qt then
// calls exit() from whatever thread noticed, and exit's static destructors
// pull Qt and the drivers from under threads that still run (a crash, and a
// movie being written is never finished). The guard sees Qt's own warning
// first, runs `onLoss` on that thread (it must not wait for the thread it
// runs on) and ends the process at once with status 1.
namespace DisplayLossGuard {
// Once per process; later calls change the function that runs.
void install(void (*onLoss)());
}
