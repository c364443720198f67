#pragma once
#include <string>
#include <vector>

namespace zvrtc {

// What the call client needs to know of a guest's offer before it builds a
// pipeline for it: that it is a usable WebRTC offer at all, and per media
// line the payload type it will send with.
class CallOffer
{
public:
    enum class Codec { None, Opus, H264, VP8 };
    struct Media
    {
        std::string kind;   // "audio", "video", or what the line says
        std::string mid;
        Codec codec = Codec::None;
        int payload = -1;
        // Whether the guest wants to receive on this line.
        bool guestReceives = true;
    };

    // False with the reason when the text is not an offer we can answer:
    // no "v=0" start, no session origin, no media line, or no ICE
    // credentials or DTLS fingerprint.
    static bool parse(const std::string& sdp, bool h264Usable, CallOffer* out, std::string* error);

    const std::vector<Media>& media() const { return lines; }
    // The ICE user fragments the offer gives (session and media level).
    const std::vector<std::string>& ufrags() const { return iceUfrags; }
    // The first line of a kind, or null.
    const Media* first(const std::string& kind) const;

private:
    std::vector<Media> lines;
    std::vector<std::string> iceUfrags;
};

}
