#pragma once
#include <functional>

// Waits on the test's own thread while its event loop runs, so that sockets,
// timers and queued calls of the objects under test go on meanwhile.
namespace EventWait {
// Runs the event loop for ms milliseconds.
void spin(int ms);
// Runs it until done() is true (true) or timeoutMs have passed (false).
bool spinUntil(const std::function<bool()>& done, int timeoutMs);
}
