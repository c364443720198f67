#pragma once

namespace zvrtc {

// GStreamer for the call clients: initialised once, its own log output sent
// into the program's log with mapped levels (errors as critical, warnings as
// warnings, info and fixme as info, the rest as debug). Without GST_DEBUG
// only warnings and errors are written.
class GstRuntime
{
public:
    // False (with a log line) when GStreamer cannot start.
    static bool ensure();
};

}
