#pragma once
#include "calls/CallIceConfig.h"
#include "calls/CallOffer.h"
#include "calls/CallVideoFrame.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace zvrtc {

// One peer connection: a GStreamer pipeline around webrtcbin that answers
// one offer. It sends from two appsrcs (programme sound and pictures) and
// decodes what the guest sends into two appsinks. Its hooks run on
// GStreamer's threads and never after the destructor has begun; the
// destructor sets the pipeline to NULL and frees it.
class CallSession
{
public:
    struct Hooks
    {
        std::function<void(int gstSignalingState)> signaling;
        std::function<void(int gstConnectionState)> connection;
        // The DTLS transport's state (GstWebRTCDTLSTransportState): the
        // guest's browser closes it when the guest hangs up, while ICE and
        // the peer connection still look connected for a long while.
        std::function<void(int gstDtlsState)> dtls;
        std::function<void(int mlineIndex, const std::string& candidate)> candidate;
        // "VIDEO" or "AUDIO" when the guest's media of that kind first decodes.
        std::function<void(const char* kind)> remoteMedia;
        std::function<void(const CallVideoFrame& frame)> video;
        std::function<void(const void* pcm, int bytes)> audio;
        // An element's latency changed: call recalculateLatency() soon, from
        // a thread of the caller's own (not from this hook).
        std::function<void()> latency;
        // A pipeline error; the session is of no further use.
        std::function<void(const std::string& error)> failure;
    };

    explicit CallSession(Hooks hooks);
    ~CallSession();
    CallSession(const CallSession&) = delete;
    CallSession& operator=(const CallSession&) = delete;

    // Builds the pipeline for the offer and starts it.
    bool start(const CallOffer& offer, const CallIceConfig& ice, std::string* error);
    // The appsrcs of the programme sound and pictures, or null when the
    // guest receives none of that kind.
    GstElement* audioInput() const { return audioSrc; }
    GstElement* videoInput() const { return videoSrc; }

    // Blocking steps of the answer (on the caller's thread, bounded).
    bool setRemoteOffer(const std::string& sdp, std::string* error);
    bool createAnswer(std::string* sdp, std::string* error);
    bool setLocalAnswer(const std::string& sdp, std::string* error);
    void addRemoteCandidate(int mlineIndex, const std::string& candidate);
    void recalculateLatency();
    // Starts reporting the DTLS transport's state (once the answer is set).
    void watchTransport();

    // The mids of the answer's media lines, by line index.
    static std::vector<std::string> mids(const std::string& sdp);

    struct HookState;

private:
    bool addSender(const CallOffer::Media& media, std::string* error);

    std::shared_ptr<HookState> hooks;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstElement* audioSrc = nullptr;
    GstElement* videoSrc = nullptr;
};

}
