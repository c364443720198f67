#pragma once
#include <functional>
#include <string>

// The WebRTC end of one call room: it only answers the guest's offer, sends
// the programme picture and the room's mix-minus, and hands back the guest's
// picture and sound through callbacks.
//
// On Linux the peer connection runs on GStreamer, one pipeline per offer; the
// roles of the native WebRTC stack map as follows:
//   peer connection            -> webrtcbin (bundle policy max-bundle, libnice
//                                 ICE, DTLS-SRTP), one per offer (CallSession)
//   signalling thread          -> CallTaskThread: offers, candidates and the
//                                 ending of a call run there in order
//   signalling states          -> webrtcbin's "signaling-state", renumbered by
//                                 CallSignalingState (stable = 0 ... closed = 5)
//   audio device module        -> ZVAudioDeviceModule: pushed 10 ms blocks go into
//                                 an appsrc (S16LE 44100 Hz stereo), the guest's
//                                 decoded sound leaves through an appsink and
//                                 a 10 ms playout thread pulls it
//   video track source         -> ZVVideoSource: an appsrc of I420 pictures
//                                 (960x540 from the engine)
//   remote video sink          -> an appsink of I420 pictures feeding RtcSink,
//                                 which converts to BGRA, applies the rotation
//                                 and calls the video callback
//   H.264 encoder factory      -> CallCodecFactory: x264enc (openh264enc when
//                                 x264 is missing) in constrained baseline with
//                                 rtph264pay config-interval=-1; vp8enc when
//                                 the guest offers no usable H.264; opusenc
//   H.264 decoder factory      -> decodebin on the guest's RTP pads
//                                 (avdec_h264, vp8dec, opusdec)
//   STUN/TURN servers          -> the "Calls" settings (CallIceConfig);
//                                 webrtcbin takes one STUN server, the first
//   peer left                  -> the DTLS transport closing (the browser's
//                                 close), or libnice keepalive checks failing
namespace zvrtc {

using IceCallback = std::function<void(const std::string& sdpMid, int sdpMLineIndex, const std::string& candidate)>;
using LocalDescriptionCallback = std::function<void(const std::string& sdp)>;
// 0 stable, 1 have local offer, 2 have local provisional answer, 3 have
// remote offer, 4 have remote provisional answer, 5 closed.
using StateCallback = std::function<void(int state)>;
// 32-bit pixels stored B, G, R, A; valid only during the call.
using VideoCallback = std::function<void(unsigned char* argb, int width, int height)>;
// 44100 Hz stereo 16-bit; valid only during the call.
using AudioCallback = std::function<void(unsigned char* pcm, int bytes)>;

class IWebRTCManager
{
public:
    // A new client; nothing is prepared until init. It lives as long as the
    // process.
    static void createWebRTCManager(IWebRTCManager** out);

    virtual void init(IceCallback ice, LocalDescriptionCallback localDescription, StateCallback state) = 0;
    virtual void deinit() = 0;
    virtual bool isOfferReceived() = 0;
    virtual void setupCaptureCallback(VideoCallback video, AudioCallback audio) = 0;
    virtual void stopCapture(const std::string& name) = 0;
    virtual void stopAllCaptures() = 0;
    virtual bool receiveOffer(const std::string& sdp) = 0;
    virtual bool receiveIceCandidate(const std::string& sdpMid, int sdpMLineIndex, const std::string& candidate) = 0;
    // 10 ms of the room's outgoing sound (1764 bytes).
    virtual void pushAudioData(const void* pcm, int bytes) = 0;
    // One programme picture, 32-bit BGRA rows of width x 4 bytes.
    virtual void pushVideoData(const void* bgra, int bytes, int width, int height) = 0;
    virtual void cancelConversation() = 0;

protected:
    // Nobody deletes a client through the interface.
    ~IWebRTCManager() = default;
};

}
