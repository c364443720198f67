/*
 * Answers a guest's offers and keeps at most one peer connection alive for the client. Public
 * calls check their input, note under the mutex what is wanted and post the work to the signalling
 * thread, where startSession() and endSession() build and tear down sessions. An accepted offer or
 * an effective cancel raises offerGeneration, while liveGeneration names the session in place.
 * State, candidate, picture and failure hooks carry their session's generation, so reports from a
 * replaced session are dropped. Local candidates wait until the answer has been sent.
 */
#include "calls/ManagerImpl.h"
#include "calls/CallCandidateLine.h"
#include "calls/CallCodecFactory.h"
#include "calls/CallOffer.h"
#include "calls/CallSession.h"
#include "calls/CallSignalingState.h"
#include "calls/GstRuntime.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <algorithm>
#include <libyuv.h>
// Qt after GLib: Qt's "signals" keyword clashes with GIO headers.
#include <QDebug>
#include <QString>

namespace zvrtc {

namespace {

// Names the call clients' sound ports in log lines: 100, 101, 102.
std::atomic<int> id_adm_count{100};

// Keeps the byte sizes within an int: 8192 x 8192 x 4 is 268435456.
constexpr int kMaxPictureSide = 8192;

// onDtls() writes the class's own constants into peerState and onConnection() writes webrtcbin's
// values, so both must share one numbering.
static_assert(ManagerImpl::PeerConnected == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED
                  && ManagerImpl::PeerClosed == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED,
              "peer states follow webrtcbin's numbering");

// Covers 0 to 5; the -1 that stands for no state yet gives "none".
const char* connectionName(int state)
{
    static const char* names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
    return state >= 0 && state < 6 ? names[state] : "none";
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

}

void IWebRTCManager::createWebRTCManager(IWebRTCManager** out)
{
    *out = new ManagerImpl();
}

ManagerImpl::ManagerImpl() = default;

// Clearing sessionWanted and notifying wakes a startSession() that is holding back an offer. The
// posted endSession() then runs behind it, and stop() returns only when the queue is done, so the
// session is gone before the members are destroyed.
ManagerImpl::~ManagerImpl()
{
    if (initialised) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            sessionWanted = false;
            ++offerGeneration;
        }
        offerChanged.notify_all();
        signalling.post([this] { endSession("the client ends"); });
        signalling.stop();
        audio->StopPlayout();
    }
}

void ManagerImpl::init(IceCallback iceCb, LocalDescriptionCallback localCb, StateCallback stateCb)
{
    if (initialised) {
        qWarning() << "CALL: the call client is initialised once";
        return;
    }
    offerReceived = false;
    qInfo().noquote() << "---  WEBRTC MANAGER IMPL INIT ----";
    iceCallback = std::move(iceCb);
    localDescriptionCallback = std::move(localCb);
    stateCallback = std::move(stateCb);
    audio.reset(new ZVAudioDeviceModule(id_adm_count++));
    video.reset(new ZVVideoSource);
    // Leaving here keeps initialised false: offers are refused and no signalling thread runs. The
    // audio and video objects already exist, so the push calls and setupCaptureCallback() still
    // have something to work on.
    if (!GstRuntime::ensure())
        return;
    signalling.start();
    ice = CallIceConfig::fromSettings();
    for (const QString& s : ice.skipped)
        qWarning().noquote() << "CALL: ICE setting not used:" << s;
    audio->InitPlayout();
    audio->InitRecording();
    initialised = true;
}

void ManagerImpl::deinit() {}

bool ManagerImpl::isOfferReceived()
{
    return offerReceived;
}

void ManagerImpl::stopCapture(const std::string&) {}

void ManagerImpl::stopAllCaptures() {}

// Has an effect only after init(), which makes the audio object.
void ManagerImpl::setupCaptureCallback(VideoCallback videoCb, AudioCallback audioCb)
{
    if (!audio)
        return;
    audio->setAudioCallback(std::move(audioCb));
    std::unique_ptr<RtcSink> fresh(new RtcSink);
    fresh->setCallbacks(std::move(videoCb));
    std::lock_guard<std::mutex> lock(sinkMutex);
    // The old sink ends up in fresh, which was declared before the lock, so it is destroyed after
    // sinkMutex is released.
    sink.swap(fresh);
}

// Runs on the caller's thread and returns before anything is started: true means the offer was
// accepted, not that a connection exists. Parsing comes first, so an unusable offer leaves the
// running session untouched.
bool ManagerImpl::receiveOffer(const std::string& sdp)
{
    if (!initialised) {
        qWarning() << "CALL: offer refused: the call client is not initialised";
        return false;
    }
    CallOffer offer;
    std::string error;
    if (!CallOffer::parse(sdp, CallCodecFactory::h264Usable(), &offer, &error)) {
        qWarning().noquote() << "CALL: offer refused:" << q(error);
        return false;
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A guest who is connected (2) or for the moment disconnected (3) keeps the call. With no
        // state yet (-1), new, connecting, failed or closed, or after a recorded failure, the new
        // offer takes over.
        if (sessionWanted && !sessionFailed
            && (peerState == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED
                || peerState == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED)) {
            qWarning().noquote() << "CALL: new offer refused: the guest is still" << connectionName(peerState);
            return false;
        }
        if (sessionWanted)
            qInfo().noquote() << "CALL: new offer replaces the peer connection ("
                                     + QString(sessionFailed ? "failed" : connectionName(peerState)) + ")";
        ++offerGeneration;
        sessionWanted = true;
        sessionFailed = false;
        peerState = -1;
        // Noted now, before the session exists, so that receiveIceCandidate() can already judge
        // candidates that follow the offer.
        wantedMediaLines = int(offer.media().size());
        wantedUfrags = offer.ufrags();
        pendingOffer = sdp;
        // One task at a time starts the newest offer: a flood of offers
        // queues nothing.
        post = !offerTaskQueued;
        // startSession() clears this when it takes pendingOffer. Until then a newer offer just
        // overwrites the text.
        offerTaskQueued = true;
    }
    if (post)
        signalling.post([this] { startSession(); });
    return true;
}

// True means queued, not used: addCandidate() still drops the candidate if its session is not the
// live one by then.
bool ManagerImpl::receiveIceCandidate(const std::string& sdpMid, int sdpMLineIndex, const std::string& candidate)
{
    const std::string why = CallCandidateLine::check(candidate);
    if (!why.empty()) {
        qWarning().noquote() << "Error parsing candidate SDP in line: " + q(candidate) + " " + q(why);
        return false;
    }
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!sessionWanted) {
            qWarning() << "CALL: candidate dropped: no peer connection";
            return false;
        }
        const std::string ufrag = CallCandidateLine::ufrag(candidate);
        // Keeps leftovers of an earlier offer away from the new session. A candidate without a
        // ufrag cannot be matched and passes.
        if (!ufrag.empty() && std::find(wantedUfrags.begin(), wantedUfrags.end(), ufrag) == wantedUfrags.end()) {
            qWarning() << "CALL: candidate dropped: it belongs to another offer";
            return false;
        }
        // With two media lines in the offer, indexes 0 and 1 pass and 2 is dropped.
        if (sdpMLineIndex < 0 || sdpMLineIndex >= wantedMediaLines) {
            qWarning().noquote() << "CALL: candidate dropped: no media line" << sdpMLineIndex << "( mid" << q(sdpMid)
                                 << ")";
            return false;
        }
        generation = offerGeneration;
    }
    // Queued behind the start of the offer it belongs to, so the session is in place when the task
    // runs.
    signalling.post([this, generation, sdpMLineIndex, candidate] { addCandidate(generation, sdpMLineIndex, candidate); });
    return true;
}

void ManagerImpl::pushAudioData(const void* pcm, int bytes)
{
    if (!audio)
        return;
    if (audio->PushFrame(pcm, bytes) < 0) {
        // exchange() returns the earlier value, so a run of refused blocks logs one line; the next
        // accepted block arms the warning again.
        if (!badSoundLogged.exchange(true))
            qWarning() << "CALL: sound block refused:" << bytes << "bytes";
        return;
    }
    badSoundLogged = false;
}

void ManagerImpl::pushVideoData(const void* bgra, int bytes, int width, int height)
{
    if (!video)
        return;
    // A 960x540 picture needs 960 x 540 x 4 = 2073600 bytes. A larger buffer is accepted and its
    // tail ignored.
    if (!bgra || width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide
        || int64_t(bytes) < int64_t(width) * int64_t(height) * 4) {
        if (!badPictureLogged.exchange(true))
            qWarning() << "CALL: picture refused:" << width << "x" << height << "in" << bytes << "bytes";
        return;
    }
    badPictureLogged = false;
    // Asked before the conversion, so pictures cost next to nothing while no session takes them.
    if (!video->hasSink())
        return;
    GstVideoInfo info;
    if (!gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(width), guint(height)))
        return;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return;
    }
    uint8_t* planes[3];
    int strides[3];
    for (int i = 0; i < 3; ++i) {
        // Offsets and strides come from GStreamer's layout because its rows are padded to
        // multiples of 4: a picture 962 wide has a Y stride of 964.
        planes[i] = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, i);
        strides[i] = GST_VIDEO_INFO_PLANE_STRIDE(&info, i);
    }
    // libyuv's "ARGB" is B, G, R, A in memory, which is the order the engine's pictures have.
    libyuv::ARGBToI420(static_cast<const uint8_t*>(bgra), width * 4, planes[0], strides[0], planes[1], strides[1],
                       planes[2], strides[2], width, height);
    gst_buffer_unmap(buffer, &map);
    video->OnFrameCaptured(buffer, width, height);
}

// Returns without waiting for the teardown. A second call finds sessionWanted false and changes
// nothing.
void ManagerImpl::cancelConversation()
{
    if (!initialised)
        return;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!sessionWanted)
            return;
        sessionWanted = false;
        // Makes a startSession() in progress drop its answer, and lets the task below recognise a
        // newer offer: if the offer was 1, this cancel is 2, and after another offer (3) the task
        // finds 2 outdated and leaves.
        generation = ++offerGeneration;
        peerState = -1;
    }
    offerChanged.notify_all();
    signalling.post([this, generation] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (generation != offerGeneration)
                return;   // a newer offer came; starting it ends the old session
        }
        endSession("the call was ended");
    });
}

void ManagerImpl::waitForSignalling()
{
    signalling.drain();
}

int ManagerImpl::connectionState()
{
    std::lock_guard<std::mutex> lock(mutex);
    return sessionWanted ? peerState : -1;
}

// Compares with the live session, not the newest offer: a session about to be replaced stays
// current until endSession() takes it down.
bool ManagerImpl::isCurrent(uint64_t generation)
{
    std::lock_guard<std::mutex> lock(mutex);
    return generation == liveGeneration;
}

void ManagerImpl::setOfferInterval(std::chrono::milliseconds interval)
{
    std::lock_guard<std::mutex> lock(mutex);
    offerInterval = interval;
}

// Runs on the signalling thread, as endSession() and addCandidate() do. That is why they can use
// the session without holding the mutex: nothing else replaces or destroys it.
void ManagerImpl::startSession()
{
    uint64_t generation = 0;
    std::string sdp;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Spaces out the starts: with an interval of 1000 ms and the last start 300 ms ago, the
        // offer is held for 700 ms. The wait releases the mutex, so a newer offer can replace the
        // held one, and a cancel ends the wait early.
        const auto due = lastStart + offerInterval;
        if (anyStarted && sessionWanted && std::chrono::steady_clock::now() < due) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            qInfo().noquote() << "CALL: offer held for" << wait.count() << "ms: offers come too fast";
            offerChanged.wait_until(lock, due, [this] { return !sessionWanted; });
        }
        // Cleared before the return below as well; otherwise an offer after a cancel would find a
        // task marked as queued and post none.
        offerTaskQueued = false;
        if (!sessionWanted)
            return;   // the call ended meanwhile
        // Taken under the same lock as the text, so the number and the offer belong together.
        generation = offerGeneration;
        sdp = std::move(pendingOffer);
        pendingOffer.clear();
        anyStarted = true;
        lastStart = std::chrono::steady_clock::now();
    }
    // The old connection is closed before the new one is built, so the two do not share the audio
    // and video objects.
    endSession("a new offer came");

    CallOffer offer;
    std::string error;
    // Parsed again because pendingOffer keeps just the text; receiveOffer() has already accepted
    // it.
    CallOffer::parse(sdp, CallCodecFactory::h264Usable(), &offer, &error);
    CallSession::Hooks hooks;
    hooks.signaling = [this, generation](int s) { onSignaling(generation, s); };
    hooks.connection = [this, generation](int s) { onConnection(generation, s); };
    hooks.dtls = [this, generation](int s) { onDtls(generation, s); };
    hooks.candidate = [this, generation](int i, const std::string& c) { onLocalCandidate(generation, i, c); };
    hooks.remoteMedia = [](const char* kind) { qInfo().noquote() << "OnAddStream" << kind; };
    hooks.video = [this, generation](const CallVideoFrame& frame) {
        // Uses its own copy of the live number, so pictures do not compete for the main mutex.
        if (liveVideoGeneration != generation)
            return;
        std::lock_guard<std::mutex> lock(sinkMutex);
        if (sink)
            sink->OnFrame(frame);
    };
    hooks.audio = [this](const void* pcm, int bytes) { audio->deliverPlayout(pcm, bytes); };
    hooks.failure = [this, generation](const std::string& e) { onFailure(generation, e); };
    hooks.latency = [this, generation] {
        signalling.post([this, generation] {
            // Looked up when the task runs, since the session that asked may have been replaced in
            // the meantime.
            CallSession* current = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (generation == liveGeneration)
                    current = session.get();
            }
            if (current)
                current->recalculateLatency();
        });
    };

    std::unique_ptr<CallSession> fresh(new CallSession(std::move(hooks)));
    if (!fresh->start(offer, ice, &error)) {
        qWarning().noquote() << "CALL: cannot start the peer connection:" << q(error);
        std::lock_guard<std::mutex> lock(mutex);
        // This session has not become live, so the newest offer's number decides: a failed start
        // must not mark an offer that came in later.
        if (generation == offerGeneration)
            sessionFailed = true;
        return;
    }
    audio->resetPlayout();
    if (fresh->videoInput())
        video->AddOrUpdateSink(fresh->videoInput());
    audio->setRecordingTarget(fresh->audioInput());
    audio->StartRecording();
    audio->StartPlayout();
    CallSession* current = fresh.get();
    {
        // Made live before the negotiation, because the hooks that it triggers are dropped until
        // liveGeneration matches.
        std::lock_guard<std::mutex> lock(mutex);
        session = std::move(fresh);
        liveGeneration = generation;
        answerMids.clear();
    }
    liveVideoGeneration = generation;
    {
        std::lock_guard<std::mutex> lock(emitMutex);
        // Reset before the negotiation, since the connection can report candidates before its
        // answer has gone out.
        answerSent = false;
        pendingCandidates.clear();
    }

    // Marks the session as failed but leaves it in place; the next offer, a cancel or the
    // destructor closes it. The mark also lets receiveOffer() accept that next offer.
    auto fail = [this, generation](const std::string& what) {
        qInfo().noquote() << "OnFailure" << q(what);
        std::lock_guard<std::mutex> lock(mutex);
        if (generation == liveGeneration)
            sessionFailed = true;
    };
    if (!current->setRemoteOffer(sdp, &error))
        return fail(error);
    qInfo() << "OnSuccess";
    std::string answer;
    if (!current->createAnswer(&answer, &error))
        return fail(error);
    qInfo().noquote() << "SDP ON SUCCESS  ";
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Offers and cancels come in on other threads while this one works, so the number is
        // checked here and again just before sending.
        if (generation != offerGeneration) {
            qInfo() << "CALL: answer to a replaced offer dropped";
            return;
        }
        // Stored before setLocalAnswer(), so that candidates reported from then on find their
        // mids.
        answerMids = CallSession::mids(answer);
    }
    if (!current->setLocalAnswer(answer, &error))
        return fail(error);
    qInfo() << "OnSuccess";
    current->watchTransport();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (generation != offerGeneration) {
            qInfo() << "CALL: answer to a replaced offer dropped";
            return;
        }
    }
    // Held from the answer to the last waiting candidate, so a candidate reported meanwhile goes
    // out after them. The main mutex may be taken inside emitMutex but not the other way round;
    // onLocalCandidate() releases it first for that reason.
    std::lock_guard<std::mutex> emitLock(emitMutex);
    if (localDescriptionCallback)
        localDescriptionCallback(answer);
    answerSent = true;
    std::vector<std::string> mids;
    {
        std::lock_guard<std::mutex> lock(mutex);
        mids = answerMids;
    }
    for (const auto& c : pendingCandidates) {
        // Held candidates carry the index alone. With the mids "a" and "b", index 1 goes out as
        // "b", and index 2, past the end, as the text "2".
        const std::string mid = c.first < int(mids.size()) ? mids[size_t(c.first)] : std::to_string(c.first);
        if (iceCallback)
            iceCallback(mid, c.first, c.second);
    }
    pendingCandidates.clear();
    qInfo().noquote() << "SDP ANSWER SENT TO ZV";
}

void ManagerImpl::addCandidate(uint64_t generation, int index, std::string candidate)
{
    CallSession* current = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (generation != liveGeneration || !session)
            return;
        current = session.get();
    }
    current->addRemoteCandidate(index, candidate);
}

// Clearing liveGeneration first silences the old session's state hooks during the teardown, so the
// closed state is reported by hand at the end. Without a session it reports nothing.
void ManagerImpl::endSession(const char* why)
{
    std::unique_ptr<CallSession> old;
    {
        std::lock_guard<std::mutex> lock(mutex);
        old = std::move(session);
        liveGeneration = 0;
    }
    liveVideoGeneration = 0;
    if (!old)
        return;
    if (old->videoInput())
        video->RemoveSink(old->videoInput());
    audio->setRecordingTarget(nullptr);
    audio->StopRecording();
    audio->StopPlayout();
    // Destroyed after the inputs are detached and without the mutex, which a hook still in
    // progress may need in order to return.
    old.reset();
    qInfo().noquote() << "CALL: peer connection closed:" << why;
    qInfo().noquote() << "OBSERVER: SignalingChange" << int(CallSignalingState::Closed);
    if (stateCallback)
        stateCallback(CallSignalingState::Closed);
}

void ManagerImpl::onSignaling(uint64_t generation, int gstState)
{
    if (!isCurrent(generation))
        return;
    const int state = CallSignalingState::fromWebrtcbin(gstState);
    if (state == CallSignalingState::Unknown)
        return;
    qInfo().noquote() << "OBSERVER: SignalingChange" << state;
    if (stateCallback)
        stateCallback(state);
}

void ManagerImpl::onConnection(uint64_t generation, int gstState)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (generation != liveGeneration)
            return;
        // After a cancel the old session can still report until endSession() runs; peerState then
        // stays at -1.
        if (sessionWanted)
            peerState = gstState;
    }
    qInfo().noquote() << "CALL: peer connection" << connectionName(gstState);
}

// Only the two ending states matter here. Recording them in peerState lets a guest who left call
// again, since receiveOffer() refuses offers while the state says connected.
void ManagerImpl::onDtls(uint64_t generation, int gstState)
{
    if (gstState != GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED && gstState != GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED)
        return;
    const bool closed = gstState == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (generation != liveGeneration)
            return;
        if (sessionWanted)
            peerState = closed ? PeerClosed : PeerFailed;
    }
    qInfo().noquote() << (closed ? "CALL: the guest closed the connection" : "CALL: the secure connection failed");
}

void ManagerImpl::onLocalCandidate(uint64_t generation, int index, const std::string& candidate)
{
    std::string mid;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (generation != liveGeneration)
            return;
        // Resolved before emitMutex is taken, because this lock must not be held around that one.
        mid = index >= 0 && index < int(answerMids.size()) ? answerMids[size_t(index)] : std::to_string(index);
    }
    std::lock_guard<std::mutex> emitLock(emitMutex);
    if (!answerSent) {
        pendingCandidates.emplace_back(index, candidate);
        return;
    }
    if (iceCallback)
        iceCallback(mid, index, candidate);
}

// Records the failure and leaves the teardown to the signalling thread. The next offer is then
// accepted even if peerState still says connected.
void ManagerImpl::onFailure(uint64_t generation, const std::string& error)
{
    qWarning().noquote() << "CALL: pipeline error:" << q(error);
    std::lock_guard<std::mutex> lock(mutex);
    if (generation == liveGeneration)
        sessionFailed = true;
}

}
