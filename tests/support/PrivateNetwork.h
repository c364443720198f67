#pragma once
#include <QString>

// Moves the calling thread, and every thread and process it starts from
// then on, into a new network namespace that holds only a loopback
// interface, up. Call tests use it so that ICE finds 127.0.0.1 and nothing
// else; it needs root (CAP_SYS_ADMIN). Once per test program.
namespace PrivateNetwork {
// True when the namespace is there (made now or by an earlier call);
// otherwise false with the reason in `why`.
bool enter(QString* why);
}
