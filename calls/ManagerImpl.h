#pragma once
#include "calls/ZVAudioDeviceModule.h"
#include "calls/CallIceConfig.h"
#include "calls/CallTaskThread.h"
#include "calls/IWebRTCManager.h"
#include "calls/RtcSink.h"
#include "calls/ZVVideoSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zvrtc {

class CallSession;

// The call client of one room on GStreamer (see IWebRTCManager.h for how
// the roles map). Offers, candidates and the ending of a call are handed
// to the client's signalling thread; pictures and sound are pushed on the
// caller's thread.
class ManagerImpl : public IWebRTCManager
{
public:
    ManagerImpl();
    virtual ~ManagerImpl();
    ManagerImpl(const ManagerImpl&) = delete;
    ManagerImpl& operator=(const ManagerImpl&) = delete;

    void init(IceCallback ice, LocalDescriptionCallback localDescription, StateCallback state) override;
    void deinit() override;
    bool isOfferReceived() override;
    void setupCaptureCallback(VideoCallback video, AudioCallback audio) override;
    void stopCapture(const std::string& name) override;
    void stopAllCaptures() override;
    bool receiveOffer(const std::string& sdp) override;
    bool receiveIceCandidate(const std::string& sdpMid, int sdpMLineIndex, const std::string& candidate) override;
    void pushAudioData(const void* pcm, int bytes) override;
    void pushVideoData(const void* bgra, int bytes, int width, int height) override;
    void cancelConversation() override;

    // Waits until the signalling thread has done what was asked of it so far.
    void waitForSignalling();
    // The connection state of the current peer connection (webrtcbin's
    // numbering), or -1 without one.
    enum PeerState { PeerNew, PeerConnecting, PeerConnected, PeerDisconnected, PeerFailed, PeerClosed };
    int connectionState();
    ZVAudioDeviceModule* audioDeviceModule() { return audio.get(); }
    // Peer connections start at most once per interval; an offer that comes
    // sooner waits for the rest of it, and a newer one takes its place.
    static constexpr std::chrono::milliseconds kOfferInterval{1000};
    void setOfferInterval(std::chrono::milliseconds interval);
    const CallIceConfig& iceConfig() const { return ice; }

private:
    void startSession();
    void addCandidate(uint64_t generation, int index, std::string candidate);
    void endSession(const char* why);
    void onSignaling(uint64_t generation, int gstState);
    void onConnection(uint64_t generation, int gstState);
    void onDtls(uint64_t generation, int gstState);
    void onLocalCandidate(uint64_t generation, int index, const std::string& candidate);
    void onFailure(uint64_t generation, const std::string& error);
    bool isCurrent(uint64_t generation);

    bool offerReceived = false;
    std::unique_ptr<ZVAudioDeviceModule> audio;
    std::unique_ptr<ZVVideoSource> video;
    IceCallback iceCallback;
    LocalDescriptionCallback localDescriptionCallback;
    StateCallback stateCallback;
    CallIceConfig ice;
    CallTaskThread signalling;
    bool initialised = false;

    // Lock order: a session's gate (its hooks run under it), then
    // `emitMutex`, then `mutex`; `sinkMutex` stands alone. None of them is
    // held while a session is made, called or stopped.
    // Guards the fields below.
    std::mutex mutex;
    // The newest accepted offer; an answer to an older one is dropped.
    uint64_t offerGeneration = 0;
    // The newest offer not yet started, and whether a task will start it.
    std::string pendingOffer;
    bool offerTaskQueued = false;
    std::chrono::milliseconds offerInterval = kOfferInterval;
    bool anyStarted = false;
    std::chrono::steady_clock::time_point lastStart;
    // Wakes a held offer when the call ends or the client goes.
    std::condition_variable offerChanged;
    // The generation whose pipeline is running (0: none).
    uint64_t liveGeneration = 0;
    // The state of the offer the rooms last gave us, as the GUI side sees
    // it: whether a peer connection exists or is being made.
    bool sessionWanted = false;
    int wantedMediaLines = 0;
    // The offer's ICE user fragments: candidates of another offer are
    // dropped.
    std::vector<std::string> wantedUfrags;
    int peerState = -1;
    bool sessionFailed = false;
    std::unique_ptr<CallSession> session;
    std::vector<std::string> answerMids;
    // Candidates found before the answer went out wait for it.
    std::mutex emitMutex;
    bool answerSent = false;
    std::vector<std::pair<int, std::string>> pendingCandidates;

    std::mutex sinkMutex;
    std::unique_ptr<RtcSink> sink;
    std::atomic<uint64_t> liveVideoGeneration{0};

    // Bad pictures are logged once until a good one comes.
    std::atomic<bool> badPictureLogged{false};
    std::atomic<bool> badSoundLogged{false};
};

}
