#include "calls/CallCodecFactory.h"

#include <gst/gst.h>

namespace zvrtc {

namespace {

bool installed(const char* factory)
{
    GstElementFactory* f = gst_element_factory_find(factory);
    if (!f)
        return false;
    gst_object_unref(f);
    return true;
}

GstElement* bin(const std::string& description, std::string* error)
{
    GError* err = nullptr;
    GstElement* b = gst_parse_bin_from_description(description.c_str(), TRUE, &err);
    if (!b) {
        *error = err ? err->message : "cannot build the encoder";
        g_clear_error(&err);
        return nullptr;
    }
    if (err) {
        // A partial bin means a missing element.
        *error = err->message;
        g_clear_error(&err);
        gst_object_unref(b);
        return nullptr;
    }
    return b;
}

}

bool CallCodecFactory::h264Usable()
{
    return installed("rtph264pay") && (installed("x264enc") || installed("openh264enc"));
}

std::string CallCodecFactory::videoEncoderName(CallOffer::Codec codec)
{
    if (codec == CallOffer::Codec::VP8)
        return "vp8enc";
    return installed("x264enc") ? "x264enc" : "openh264enc";
}

std::string CallCodecFactory::rtpCaps(CallOffer::Codec codec, int payload)
{
    const std::string pt = std::to_string(payload);
    switch (codec) {
    case CallOffer::Codec::Opus:
        return "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=" + pt;
    case CallOffer::Codec::H264:
        return "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" + pt;
    case CallOffer::Codec::VP8:
        return "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" + pt;
    case CallOffer::Codec::None:
        break;
    }
    return {};
}

GstElement* CallCodecFactory::makeVideoEncoder(CallOffer::Codec codec, int payload, std::string* error)
{
    const std::string kbps = std::to_string(kVideoKbps);
    const std::string pay = " mtu=1200 pt=" + std::to_string(payload) + " ! capsfilter caps=\"" + rtpCaps(codec, payload) + "\"";
    std::string encoder;
    if (codec == CallOffer::Codec::H264) {
        if (installed("x264enc"))
            encoder = "x264enc tune=zerolatency speed-preset=ultrafast bframes=0 key-int-max=50 threads=2 bitrate=" + kbps;
        else
            encoder = "openh264enc complexity=low rate-control=bitrate gop-size=50 bitrate=" + kbps + "000";
        encoder += " ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream"
                   " ! rtph264pay config-interval=-1 aggregate-mode=zero-latency" + pay;
    } else if (codec == CallOffer::Codec::VP8) {
        encoder = "vp8enc deadline=1 cpu-used=8 lag-in-frames=0 keyframe-max-dist=50 error-resilient=partitions"
                  " target-bitrate=" + kbps + "000 ! rtpvp8pay picture-id-mode=15-bit" + pay;
    } else {
        *error = "no video codec";
        return nullptr;
    }
    // A short leaky queue: a slow encoder drops old pictures, never blocks
    // the engine's video worker.
    return bin("queue leaky=downstream max-size-buffers=2 max-size-bytes=0 max-size-time=0 ! videoconvert ! " + encoder,
               error);
}

GstElement* CallCodecFactory::makeAudioEncoder(int payload, std::string* error)
{
    return bin("queue max-size-time=200000000 leaky=downstream ! audioconvert ! audioresample ! "
               "audio/x-raw,rate=48000,channels=2 ! opusenc bitrate=64000 ! rtpopuspay mtu=1200 pt="
                   + std::to_string(payload) + " ! capsfilter caps=\"" + rtpCaps(CallOffer::Codec::Opus, payload) + "\"",
               error);
}

}
