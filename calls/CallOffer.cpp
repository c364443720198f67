/*
 * Parses a guest's SDP offer with GStreamer's SDP library and reduces it to one entry per media
 * line, with the codec and payload number to send with. parse() stops at the first failed check
 * and gives the reason, using the helpers above it to read attributes and fmtp parameters. A line
 * without a matching codec is kept with Codec::None, so after success an entry's position is the
 * media line's index.
 */
#include "calls/CallOffer.h"

#include <algorithm>
#include <cstring>
#include <gst/sdp/sdp.h>
#include <memory>

namespace zvrtc {

namespace {

struct SdpDeleter
{
    // Runs on each return path of parse() once the message exists.
    void operator()(GstSDPMessage* m) const { gst_sdp_message_free(m); }
};

std::string lower(std::string s)
{
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can give for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The fmtp parameters of payload `pt`, as one lower-case string.
std::string fmtpOf(const GstSDPMedia* m, int pt)
{
    // The trailing space keeps payload 9 from matching the parameters of payload 96.
    const std::string prefix = std::to_string(pt) + " ";
    for (guint i = 0; i < gst_sdp_media_attributes_len(m); ++i) {
        const GstSDPAttribute* a = gst_sdp_media_get_attribute(m, i);
        if (a->key && a->value && std::strcmp(a->key, "fmtp") == 0 && std::strncmp(a->value, prefix.c_str(), prefix.size()) == 0)
            return lower(a->value + prefix.size());
    }
    return {};
}

// Expects text lowered by fmtpOf, so `name` must be lower-case too. In "packetization-mode=1;
// profile-level-id=42e01f" the name "profile-level-id" gives "42e01f"; an absent name gives an
// empty string.
std::string param(const std::string& fmtp, const std::string& name)
{
    size_t pos = 0;
    while (pos < fmtp.size()) {
        size_t end = fmtp.find(';', pos);
        if (end == std::string::npos)
            end = fmtp.size();
        std::string item = fmtp.substr(pos, end - pos);
        item.erase(0, item.find_first_not_of(' '));
        if (item.compare(0, name.size() + 1, name + "=") == 0)
            return item.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

// A session-level attribute stands for the media lines that do not give their own, so either place
// counts.
bool hasAttribute(const GstSDPMessage* msg, const GstSDPMedia* m, const char* key)
{
    return gst_sdp_media_get_attribute_val(m, key) || gst_sdp_message_get_attribute_val(msg, key);
}

}

// The pointer is into `lines` and goes stale when parse() fills this object again.
const CallOffer::Media* CallOffer::first(const std::string& kind) const
{
    for (const Media& m : lines)
        if (m.kind == kind)
            return &m;
    return nullptr;
}

bool CallOffer::parse(const std::string& sdp, bool h264Usable, CallOffer* out, std::string* error)
{
    // A reused object starts empty. After false, `out` may hold the lines before the failing one,
    // so only a true return gives a complete result.
    out->lines.clear();
    out->iceUfrags.clear();
    if (sdp.compare(0, 3, "v=0") != 0) {
        *error = "the text does not start with v=0";
        return false;
    }
    GstSDPMessage* raw = nullptr;
    gst_sdp_message_new(&raw);
    std::unique_ptr<GstSDPMessage, SdpDeleter> msg(raw);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), guint(sdp.size()), raw) != GST_SDP_OK) {
        *error = "the SDP does not parse";
        return false;
    }
    const GstSDPOrigin* origin = gst_sdp_message_get_origin(raw);
    if (!origin || !origin->sess_id || !origin->addr) {
        *error = "the offer has no origin line";
        return false;
    }
    const guint count = gst_sdp_message_medias_len(raw);
    // Bundled media lines commonly repeat one fragment; it is kept once, and an absent one is
    // skipped.
    auto keepUfrag = [out](const char* u) {
        if (u && std::find(out->iceUfrags.begin(), out->iceUfrags.end(), u) == out->iceUfrags.end())
            out->iceUfrags.push_back(u);
    };
    keepUfrag(gst_sdp_message_get_attribute_val(raw, "ice-ufrag"));
    if (count == 0) {
        *error = "the offer has no media line";
        return false;
    }
    for (guint i = 0; i < count; ++i) {
        const GstSDPMedia* m = gst_sdp_message_get_media(raw, i);
        Media media;
        media.kind = m->media ? m->media : "";
        keepUfrag(gst_sdp_media_get_attribute_val(m, "ice-ufrag"));
        if (const char* mid = gst_sdp_media_get_attribute_val(m, "mid"))
            media.mid = mid;
        if (gst_sdp_media_get_port(m) != 0 && gst_sdp_media_formats_len(m) == 0) {
            *error = "media line " + std::to_string(i) + " has no formats";
            return false;
        }
        if (gst_sdp_media_get_port(m) != 0
            && (!hasAttribute(raw, m, "ice-ufrag") || !hasAttribute(raw, m, "ice-pwd")
                || !hasAttribute(raw, m, "fingerprint"))) {
            *error = "media line " + std::to_string(i) + " has no ICE credentials or DTLS fingerprint";
            return false;
        }
        // Directions are written from the guest's side: "sendonly" means the guest takes nothing
        // back. Port 0 marks a refused line.
        media.guestReceives = !gst_sdp_media_get_attribute_val(m, "sendonly")
                              && !gst_sdp_media_get_attribute_val(m, "inactive") && gst_sdp_media_get_port(m) != 0;

        // Payload choice: Opus for sound; H.264 packetization mode 1 in
        // (constrained) baseline, else VP8, for pictures.
        int opus = -1, h264 = -1, h264Constrained = -1, vp8 = -1;
        for (guint f = 0; f < gst_sdp_media_formats_len(m); ++f) {
            const int pt = std::atoi(gst_sdp_media_get_format(m, f));
            GstCaps* caps = gst_sdp_media_get_caps_from_media(m, pt);
            if (!caps)
                continue;
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            const char* enc = gst_structure_get_string(s, "encoding-name");
            // Copied before the unref below, because `enc` points into the caps.
            const std::string name = enc ? lower(enc) : std::string();
            gst_caps_unref(caps);
            if (name == "opus" && opus < 0) {
                opus = pt;
            } else if (name == "vp8" && vp8 < 0) {
                vp8 = pt;
            } else if (name == "h264") {
                const std::string fmtp = fmtpOf(m, pt);
                const std::string profile = param(fmtp, "profile-level-id");
                if (param(fmtp, "packetization-mode") != "1" || profile.size() != 6 || profile.compare(0, 2, "42") != 0)
                    continue;
                const int iop = std::stoi(profile.substr(2, 2), nullptr, 16);
                // Bit 0x40 of the second profile byte marks constrained baseline: 42e01f has 0xe0
                // there and sets it, 42001f has 0x00 and does not.
                if ((iop & 0x40) && h264Constrained < 0)
                    h264Constrained = pt;
                if (h264 < 0)
                    h264 = pt;
            }
        }
        if (media.kind == "audio" && opus >= 0) {
            media.codec = Codec::Opus;
            media.payload = opus;
        } else if (media.kind == "video") {
            // With VP8 as 96, H.264 42001f as 102 and 42e01f as 106, both in mode 1, the choice is
            // 106; when h264Usable is false it is 96.
            if (h264Usable && (h264Constrained >= 0 || h264 >= 0)) {
                media.codec = Codec::H264;
                media.payload = h264Constrained >= 0 ? h264Constrained : h264;
            } else if (vp8 >= 0) {
                media.codec = Codec::VP8;
                media.payload = vp8;
            }
        }
        out->lines.push_back(media);
    }
    return true;
}

}
