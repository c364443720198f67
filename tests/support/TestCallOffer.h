#pragma once
#include <string>

// A browser-like offer written by hand: Opus, and with `withVideo` VP8 and
// constrained-baseline H.264 as well, bundled, under the ICE user fragment
// `ufrag`. No guest stands behind it; the client answers it all the same.
namespace TestCallOffer {

inline std::string sdp(bool withVideo, const std::string& ufrag = "AbCd")
{
    const std::string fingerprint =
        "a=fingerprint:sha-256 "
        "12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0\r\n";
    std::string sdp = std::string("v=0\r\n"
                                  "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
                                  "s=-\r\n"
                                  "t=0 0\r\n")
                      + (withVideo ? "a=group:BUNDLE 0 1\r\n" : "a=group:BUNDLE 0\r\n")
                      + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                        "c=IN IP4 0.0.0.0\r\n"
                        "a=ice-ufrag:" + ufrag + "\r\n"
                        "a=ice-pwd:0123456789abcdefghijklmn\r\n" + fingerprint
                      + "a=setup:actpass\r\n"
                        "a=mid:0\r\n"
                        "a=sendrecv\r\n"
                        "a=rtcp-mux\r\n"
                        "a=rtpmap:111 opus/48000/2\r\n"
                        "a=fmtp:111 minptime=10;useinbandfec=1\r\n";
    if (withVideo)
        sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96 102\r\n"
               "c=IN IP4 0.0.0.0\r\n"
               "a=ice-ufrag:" + ufrag + "\r\n"
               "a=ice-pwd:0123456789abcdefghijklmn\r\n" + fingerprint
               + "a=setup:actpass\r\n"
                 "a=mid:1\r\n"
                 "a=sendrecv\r\n"
                 "a=rtcp-mux\r\n"
                 "a=rtpmap:96 VP8/90000\r\n"
                 "a=rtpmap:102 H264/90000\r\n"
                 "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n";
    return sdp;
}

}
