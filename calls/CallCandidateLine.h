#pragma once
#include <string>

namespace zvrtc {

// A remote ICE candidate line as the guest's browser writes it
// ("candidate:foundation component transport priority address port typ
// type ..."), checked before it reaches the ICE agent.
class CallCandidateLine
{
public:
    // Empty when the line is usable, otherwise what is wrong with it.
    static std::string check(const std::string& line);
    // The "ufrag" extension some browsers add (the ICE user fragment of the
    // offer the candidate belongs to), or empty.
    static std::string ufrag(const std::string& line);
};

}
