#pragma once
#include "calls/CallOffer.h"

#include <string>

typedef struct _GstElement GstElement;

namespace zvrtc {

// The encoders the call client sends with, as GStreamer bins from raw media
// to RTP of a given payload type (a sink and a src pad). The guest's media
// is decoded by decodebin (avdec_h264, vp8dec, opusdec).
//   H.264: x264enc (openh264enc when x264 is missing), constrained baseline,
//          rtph264pay with the parameter sets before every key frame
//   VP8:   vp8enc, realtime
//   Opus:  opusenc at 48 kHz
class CallCodecFactory
{
public:
    static constexpr int kVideoKbps = 1200;

    // Whether an H.264 encoder is installed.
    static bool h264Usable();
    // The encoder's name for log lines.
    static std::string videoEncoderName(CallOffer::Codec codec);
    // Null with the reason when the elements are missing.
    static GstElement* makeVideoEncoder(CallOffer::Codec codec, int payload, std::string* error);
    static GstElement* makeAudioEncoder(int payload, std::string* error);
    // The RTP caps the encoder bins produce, for webrtcbin's transceivers.
    static std::string rtpCaps(CallOffer::Codec codec, int payload);
};

}
