// What the call client checks before anything reaches webrtcbin: the guest's
// offer and the codec it answers with, remote candidate lines, and the ICE
// server settings.
#include "calls/CallCandidateLine.h"
#include "calls/CallIceConfig.h"
#include "calls/CallOffer.h"
#include "core/SettingsManager.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <string>

using zvrtc::CallCandidateLine;
using zvrtc::CallIceConfig;
using zvrtc::CallOffer;

namespace {

const std::string kSession = "v=0\r\n"
                             "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
                             "s=-\r\n"
                             "t=0 0\r\n"
                             "a=group:BUNDLE 0 1\r\n";

std::string audio(const std::string& direction = "sendrecv")
{
    return "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\n"
           "c=IN IP4 0.0.0.0\r\n"
           "a=ice-ufrag:AbCd\r\n"
           "a=ice-pwd:0123456789abcdefghijklmn\r\n"
           "a=fingerprint:sha-256 12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0\r\n"
           "a=setup:actpass\r\n"
           "a=mid:0\r\n"
           "a=" + direction + "\r\n"
           "a=rtpmap:111 opus/48000/2\r\n"
           "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
           "a=rtpmap:0 PCMU/8000\r\n";
}

// A video line with the given payloads: "pt codec fmtp" each.
std::string video(const std::vector<std::string>& formats)
{
    std::string pts, attrs;
    for (const std::string& f : formats) {
        const size_t a = f.find(' ');
        const size_t b = f.find(' ', a + 1);
        const std::string pt = f.substr(0, a);
        pts += " " + pt;
        attrs += "a=rtpmap:" + pt + " " + f.substr(a + 1, b - a - 1) + "/90000\r\n";
        if (b != std::string::npos)
            attrs += "a=fmtp:" + pt + " " + f.substr(b + 1) + "\r\n";
    }
    return "m=video 9 UDP/TLS/RTP/SAVPF" + pts + "\r\n"
           "c=IN IP4 0.0.0.0\r\n"
           "a=ice-ufrag:AbCd\r\n"
           "a=ice-pwd:0123456789abcdefghijklmn\r\n"
           "a=fingerprint:sha-256 12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0\r\n"
           "a=setup:actpass\r\n"
           "a=mid:1\r\n"
           "a=sendrecv\r\n" + attrs;
}

const std::vector<std::string> kBrowserVideo = {
    "96 VP8",
    "102 H264 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f",
    "104 H264 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f",
    "106 H264 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
    "108 H264 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f",
    "112 H264 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f",
};

} // namespace

TEST(CallOffer, PicksOpusAndTheH264ThatBrowsersDecodeElseVP8)
{
    const struct
    {
        const char* what;
        std::vector<std::string> formats;
        bool h264Usable;
        CallOffer::Codec codec;
        int payload;
    } cases[] = {
        {"browser offer", kBrowserVideo, true, CallOffer::Codec::H264, 106},
        {"no H.264 encoder here", kBrowserVideo, false, CallOffer::Codec::VP8, 96},
        {"baseline only", {"102 H264 packetization-mode=1;profile-level-id=42001f", "96 VP8"}, true,
         CallOffer::Codec::H264, 102},
        {"single NAL mode only", {"104 H264 packetization-mode=0;profile-level-id=42e01f", "96 VP8"}, true,
         CallOffer::Codec::VP8, 96},
        {"high profile only", {"112 H264 packetization-mode=1;profile-level-id=640c1f"}, true, CallOffer::Codec::None, -1},
        {"upper-case fmtp", {"100 H264 PACKETIZATION-MODE=1;PROFILE-LEVEL-ID=42E01F"}, true, CallOffer::Codec::H264, 100},
    };
    for (const auto& c : cases) {
        CallOffer offer;
        std::string error;
        ASSERT_TRUE(CallOffer::parse(kSession + audio() + video(c.formats), c.h264Usable, &offer, &error)) << c.what;
        ASSERT_EQ(2u, offer.media().size()) << c.what;
        const CallOffer::Media* a = offer.first("audio");
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(CallOffer::Codec::Opus, a->codec) << c.what;
        EXPECT_EQ(111, a->payload) << c.what;
        EXPECT_EQ("0", a->mid);
        const CallOffer::Media* v = offer.first("video");
        EXPECT_EQ(c.codec, v->codec) << c.what;
        EXPECT_EQ(c.payload, v->payload) << c.what;
        EXPECT_EQ("1", v->mid);
        EXPECT_EQ(std::vector<std::string>{"AbCd"}, offer.ufrags());
    }
}

TEST(CallOffer, AGuestThatOnlySendsGetsNothingOnThatLine)
{
    CallOffer offer;
    std::string error;
    ASSERT_TRUE(CallOffer::parse(kSession + audio("sendonly") + video(kBrowserVideo), true, &offer, &error));
    EXPECT_FALSE(offer.first("audio")->guestReceives);
    EXPECT_TRUE(offer.first("video")->guestReceives);
    // A guest without camera offers sound only.
    ASSERT_TRUE(CallOffer::parse(kSession + audio(), true, &offer, &error));
    EXPECT_EQ(nullptr, offer.first("video"));
}

TEST(CallOffer, TextsThatAreNoOfferAreRefusedWithTheReason)
{
    std::string noFingerprint = audio();
    noFingerprint.erase(noFingerprint.find("a=fingerprint"), noFingerprint.find("a=setup") - noFingerprint.find("a=fingerprint"));
    const struct
    {
        const char* what;
        std::string sdp;
        const char* reason;
    } cases[] = {
        {"empty", "", "v=0"},
        {"prose", "this is not SDP", "v=0"},
        {"session without media", kSession, "no media"},
        {"no origin", "v=0\r\ns=-\r\nt=0 0\r\n" + audio(), "origin"},
        {"no fingerprint", kSession + noFingerprint, "fingerprint"},
    };
    for (const auto& c : cases) {
        CallOffer offer;
        std::string error;
        EXPECT_FALSE(CallOffer::parse(c.sdp, true, &offer, &error)) << c.what;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.what << ": " << error;
    }
}

TEST(CallCandidateLine, BrowserCandidatesPassAndMalformedOnesAreNamed)
{
    const struct
    {
        std::string line;
        bool ok;
    } cases[] = {
        {"candidate:842163049 1 udp 1677729535 127.0.0.1 50012 typ host generation 0 ufrag AbCd network-cost 999", true},
        {"a=candidate:1 1 UDP 2015363327 127.0.0.1 38495 typ host", true},
        {"candidate:2 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active generation 0", true},
        {"candidate:3 1 udp 1686052607 203.0.113.5 6000 typ srflx raddr 10.0.0.2 rport 6000", true},
        {"candidate:4 1 udp 41885439 198.51.100.7 3478 typ relay raddr 0.0.0.0 rport 0", true},
        {"", false},
        {"candidate:", false},
        {"1 1 udp 1 127.0.0.1 5000 typ host", false},
        {"candidate:1 0 udp 1 127.0.0.1 5000 typ host", false},
        {"candidate:1 1 sctp 1 127.0.0.1 5000 typ host", false},
        {"candidate:1 1 udp high 127.0.0.1 5000 typ host", false},
        {"candidate:1 1 udp 99999999999 127.0.0.1 5000 typ host", false},
        {"candidate:1 1 udp 1 127.0.0.1 70000 typ host", false},
        {"candidate:1 1 udp 1 127.0.0.1 5000 type host", false},
        {"candidate:1 1 udp 1 127.0.0.1 5000 typ bogus", false},
        {"candidate:1 1 udp 1 127.0.0.1 5000 typ host\r\na=end-of-candidates", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ok, CallCandidateLine::check(c.line).empty()) << c.line;
    EXPECT_EQ("AbCd", CallCandidateLine::ufrag(cases[0].line));
    EXPECT_EQ("", CallCandidateLine::ufrag(cases[1].line));
    EXPECT_EQ("", CallCandidateLine::ufrag("candidate:1 1 udp 1 ufrag 5000 typ host"));
}

TEST(CallIceConfig, ServerEntriesBecomeWebrtcbinAddresses)
{
    const struct
    {
        const char* what;
        QStringList servers;
        QString stun;
        QStringList turn;
        int skipped;
    } cases[] = {
        {"the public STUN servers", CallIceConfig::defaultServers(), "stun://stun.services.mozilla.com:3478", {}, 1},
        {"none", {}, "", {}, 0},
        {"STUN with port", {"stun:192.0.2.1:3479"}, "stun://192.0.2.1:3479", {}, 0},
        {"STUN URL form", {"stun://stun.example.org"}, "stun://stun.example.org:3478", {}, 0},
        {"IPv6 STUN", {"stun:[2001:db8::1]:3478"}, "stun://[2001:db8::1]:3478", {}, 0},
        {"TURN", {"turn:user:pass@turn.example.org"}, "", {"turn://user:pass@turn.example.org:3478"}, 0},
        {"TURNS", {"turns:user:pass@turn.example.org:443"}, "", {"turns://user:pass@turn.example.org:443"}, 0},
        {"TURN without credentials", {"turn:turn.example.org"}, "", {}, 1},
        {"STUN with a path", {"stun:host.example/evil"}, "", {}, 1},
        {"port out of range", {"stun:host.example:99999"}, "", {}, 1},
        {"other scheme", {"http://example.org"}, "", {}, 1},
    };
    for (const auto& c : cases) {
        const CallIceConfig config = CallIceConfig::parse(c.servers, {}, true);
        EXPECT_EQ(c.stun, config.stunServer) << c.what;
        EXPECT_EQ(c.turn, config.turnServers) << c.what;
        EXPECT_EQ(c.skipped, config.skipped.size()) << c.what;
    }
    // A refused TURN entry is logged without its password.
    const CallIceConfig bad = CallIceConfig::parse({"turn:user:secret@bad host"}, {}, true);
    ASSERT_EQ(1, bad.skipped.size());
    EXPECT_FALSE(bad.skipped[0].contains("secret"));
    EXPECT_FALSE(CallIceConfig::loggable("turn:user:secret@host:3478").contains("secret"));
}

TEST(CallIceConfig, SettingsGiveServersLocalAddressesAndIceTcp)
{
    SettingsManager::setGlobalSettingsFilePath(TestEnv::home() + "/ice.ini");
    // Nothing set: the public STUN servers, ICE over TCP on.
    CallIceConfig c = CallIceConfig::fromSettings();
    EXPECT_EQ("stun://stun.services.mozilla.com:3478", c.stunServer);
    EXPECT_TRUE(c.iceTcp);
    EXPECT_TRUE(c.localAddresses.isEmpty());
    {
        SettingsManager s("Calls");
        s.setValue("IceServers", "");
        s.setValue("IceLocalAddresses", "127.0.0.1, ::1 nonsense");
        s.setValue("IceTcp", false);
    }
    c = CallIceConfig::fromSettings();
    EXPECT_TRUE(c.stunServer.isEmpty());
    EXPECT_EQ(QStringList({"127.0.0.1", "::1"}), c.localAddresses);
    EXPECT_EQ(1, c.skipped.size());
    EXPECT_FALSE(c.iceTcp);
    {
        SettingsManager s("Calls");
        s.setValue("IceServers", "stun:a.example, turn:u:p@b.example:3478");
    }
    c = CallIceConfig::fromSettings();
    EXPECT_EQ("stun://a.example:3478", c.stunServer);
    EXPECT_EQ(QStringList{"turn://u:p@b.example:3478"}, c.turnServers);
}
