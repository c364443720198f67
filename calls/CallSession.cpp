/*
 * Runs one guest's WebRTC connection as a GStreamer pipeline around webrtcbin. start() builds it
 * from the parsed offer, with an appsrc and encoder for each line the guest receives;
 * setRemoteOffer(), createAnswer() and setLocalAnswer() then follow in that order. The guest's
 * media comes back through decodebin into appsinks, whose callbacks call the owner's hooks on
 * GStreamer's threads. Those callbacks share a reference-counted HookState instead of the session
 * itself, and the destructor closes it before it stops the pipeline.
 */
#include "calls/CallSession.h"
#include "calls/CallCodecFactory.h"

#define GST_USE_UNSTABLE_API
#include <chrono>
#include <condition_variable>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <mutex>
#include <nice/agent.h>
#include <shared_mutex>
// Qt after GLib: Qt's "signals" keyword clashes with GIO headers.
#include <QDebug>
#include <QString>

namespace zvrtc {

// What GStreamer's threads reach: the hooks, and whether they may still run.
//
// Lock order: GStreamer's own locks (a bus handler or a pad callback may run
// under them), then `gate`, then the call client's locks (taken inside the
// hooks). So `gate` is never held while GStreamer is called; the destructor
// takes it alone, before it stops the pipeline.
struct CallSession::HookState
{
    // Filled in the constructor and not changed later, so callbacks can read it under a shared
    // lock.
    Hooks hooks;
    // Callbacks hold it shared, so picture, sound and state hooks can run at the same time. The
    // destructor takes it exclusively and so waits for running hooks; a hook must therefore not
    // destroy its own session, or it would wait for itself.
    std::shared_mutex gate;
    // Atomic because the pad callbacks and addToPipeline() read it without the gate.
    std::atomic<bool> alive{true};
    // Set before any callback is connected, never changed after.
    GstElement* pipeline = nullptr;   // not owned
    // Clockwise degrees from the stream's orientation tag: 0, 90, 180 or 270. Written by the event
    // probe, read with each picture.
    std::atomic<int> rotation{0};
    // This flag and the next make the remoteMedia hook fire once per kind, on the first sample.
    std::atomic<bool> videoSeen{false};
    std::atomic<bool> audioSeen{false};
};

namespace {

using HookRef = std::shared_ptr<CallSession::HookState>;

// Runs f with the hooks unless the session is going away.
template <typename F>
void withHooks(gpointer data, F f)
{
    auto* ref = static_cast<HookRef*>(data);
    // Held until f returns. A callback that arrives after the destructor has cleared `alive` does
    // nothing.
    std::shared_lock<std::shared_mutex> lock((*ref)->gate);
    if ((*ref)->alive)
        f((*ref)->hooks, **ref);
}

// Gives each registered callback its own heap-allocated reference, so the state lives until the
// last callback is disconnected. Each one is released by freeRef or freeRefPlain when GLib or
// GStreamer drops the callback.
gpointer newRef(const HookRef& ref)
{
    return new HookRef(ref);
}

// Signal closures pass a second argument to their destroy function; the other registrations use
// the plain form below.
void freeRef(gpointer data, GClosure*)
{
    delete static_cast<HookRef*>(data);
}

void freeRefPlain(gpointer data)
{
    delete static_cast<HookRef*>(data);
}

// Bounds each wait separately, so an offer and answer exchange of three waits can block its caller
// for up to 30 seconds.
constexpr int kPromiseTimeoutMs = 10000;

// Waits for a webrtcbin promise on the caller's thread, for a bounded time.
class PromiseWait
{
public:
    PromiseWait() : state(std::make_shared<State>())
    {
        // The promise gets its own reference to the state, because webrtcbin may answer after a
        // timeout, when this object is already gone.
        promise = gst_promise_new_with_change_func(changed, new std::shared_ptr<State>(state), dropState);
    }
    ~PromiseWait() { gst_promise_unref(promise); }
    GstPromise* get() { return promise; }

    // The reply, or null with the reason.
    const GstStructure* wait(std::string* error)
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        // The `done` flag covers a reply that came before the wait began as well as spurious
        // wake-ups.
        if (!state->cv.wait_for(lock, std::chrono::milliseconds(kPromiseTimeoutMs), [this] { return state->done; })) {
            *error = "no reply in time";
            return nullptr;
        }
        lock.unlock();
        // The change function also runs when a promise is interrupted or expires, so being done
        // does not yet mean there is a reply.
        if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
            *error = "interrupted";
            return nullptr;
        }
        const GstStructure* reply = gst_promise_get_reply(promise);
        // webrtcbin reports a failed request as a reply with an "error" field. A request with
        // nothing to return gives a null reply and leaves *error untouched, which the callers have
        // to tell apart from a failure.
        if (reply && gst_structure_has_field(reply, "error")) {
            GError* err = nullptr;
            gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
            *error = err ? err->message : "failed";
            g_clear_error(&err);
            return nullptr;
        }
        // The reply belongs to the promise and must not be used after this PromiseWait is gone.
        return reply;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Runs on the thread that completes the promise, not on the waiting one.
    static void changed(GstPromise*, gpointer data)
    {
        auto& s = *static_cast<std::shared_ptr<State>*>(data);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->done = true;
        s->cv.notify_all();
    }
    static void dropState(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }

    std::shared_ptr<State> state;
    GstPromise* promise = nullptr;
};

// The returned description owns the parsed message, and the caller frees the description; only
// when parsing fails is the message freed here.
GstWebRTCSessionDescription* description(GstWebRTCSDPType type, const std::string& sdp, std::string* error)
{
    GstSDPMessage* msg = nullptr;
    gst_sdp_message_new(&msg);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), guint(sdp.size()), msg) != GST_SDP_OK) {
        gst_sdp_message_free(msg);
        *error = "the SDP does not parse";
        return nullptr;
    }
    return gst_webrtc_session_description_new(type, msg);
}

void onSignaling(GstElement* webrtc, GParamSpec*, gpointer data)
{
    GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
    // Read before withHooks takes the gate, since GStreamer must not be called while the gate is
    // held.
    g_object_get(webrtc, "signaling-state", &state, nullptr);
    withHooks(data, [&](CallSession::Hooks& h, CallSession::HookState&) {
        if (h.signaling)
            h.signaling(int(state));
    });
}

void onConnection(GstElement* webrtc, GParamSpec*, gpointer data)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    withHooks(data, [&](CallSession::Hooks& h, CallSession::HookState&) {
        if (h.connection)
            h.connection(int(state));
    });
}

// Here the object is the DTLS transport that watchTransport() connected, not webrtcbin.
void onDtls(GObject* transport, GParamSpec*, gpointer data)
{
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(transport, "state", &state, nullptr);
    withHooks(data, [&](CallSession::Hooks& h, CallSession::HookState&) {
        if (h.dtls)
            h.dtls(int(state));
    });
}

void onIceConnection(GstElement* webrtc, GParamSpec*, gpointer)
{
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    // The names follow the enum's order, so state 4 logs "failed". The unsigned comparison also
    // turns a negative value into "unknown".
    static const char* names[] = {"new", "checking", "connected", "completed", "failed", "disconnected", "closed"};
    qInfo().noquote() << "CALL: ICE" << (unsigned(state) < 7 ? names[state] : "unknown");
}

void onCandidate(GstElement*, guint mline, gchar* candidate, gpointer data)
{
    // Copied because the signal's string is only lent for the call; a null candidate becomes empty
    // text.
    const std::string line = candidate ? candidate : "";
    withHooks(data, [&](CallSession::Hooks& h, CallSession::HookState&) {
        if (h.candidate)
            h.candidate(int(mline), line);
    });
}

// Tag events travel in order with the pictures, so a new orientation is stored before the first
// picture it applies to arrives. The event is only read and always passed on.
GstPadProbeReturn onVideoEvent(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_TAG)
        return GST_PAD_PROBE_OK;
    GstTagList* tags = nullptr;
    gst_event_parse_tag(event, &tags);
    gchar* orientation = nullptr;
    if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation)) {
        // The tag list hands out a copy of the string, which is freed here; the list itself stays
        // with the event.
        const std::string o = orientation;
        g_free(orientation);
        // Mirrored orientations such as "flip-rotate-90" count as 0. A tag event without an
        // orientation leaves the last rotation in force.
        const int rotation = o == "rotate-90" ? 90 : o == "rotate-180" ? 180 : o == "rotate-270" ? 270 : 0;
        auto* ref = static_cast<HookRef*>(data);
        (*ref)->rotation = rotation;
    }
    return GST_PAD_PROBE_OK;
}

GstFlowReturn onVideoSample(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // No sample means that the stream has ended or the sink is stopping.
    if (!sample)
        return GST_FLOW_EOS;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstMapInfo map;
    // Mapping comes last in the condition, so a buffer refused for its format needs no unmap.
    if (buffer && caps && gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420
        && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gsize offset[3];
        gint stride[3];
        GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
        for (int i = 0; i < 3; ++i) {
            // A buffer's own video meta wins over the layout computed from the caps, because
            // decoders may pad rows or planes.
            offset[i] = meta ? meta->offset[i] : GST_VIDEO_INFO_PLANE_OFFSET(&info, i);
            stride[i] = meta ? meta->stride[i] : GST_VIDEO_INFO_PLANE_STRIDE(&info, i);
        }
        // Planes that start past the mapped bytes are refused here; what
        // each plane may be read for is checked by the sink.
        if (offset[0] < map.size && offset[1] < map.size && offset[2] < map.size && stride[0] > 0 && stride[1] > 0
            && stride[2] > 0) {
            CallVideoFrame frame;
            frame.width = GST_VIDEO_INFO_WIDTH(&info);
            frame.height = GST_VIDEO_INFO_HEIGHT(&info);
            frame.y = map.data + offset[0];
            frame.u = map.data + offset[1];
            frame.v = map.data + offset[2];
            frame.strideY = stride[0];
            frame.strideU = stride[1];
            frame.strideV = stride[2];
            // Each size runs from the plane's start to the end of the mapping, not to the end of
            // the plane. Tightly packed 640x480 has 460800 bytes with planes at 0, 307200 and
            // 384000, which gives sizes 460800, 153600 and 76800.
            frame.sizeY = map.size - offset[0];
            frame.sizeU = map.size - offset[1];
            frame.sizeV = map.size - offset[2];
            // The planes point into the mapped buffer, so the video hook must copy what it wants
            // to keep before it returns. The remoteMedia report comes before the first picture.
            withHooks(data, [&](CallSession::Hooks& h, CallSession::HookState& s) {
                frame.rotation = s.rotation;
                if (!s.videoSeen.exchange(true) && h.remoteMedia)
                    h.remoteMedia("VIDEO");
                if (h.video)
                    h.video(frame);
            });
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn onAudioSample(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        withHooks(data, [&](CallSession::Hooks& h, CallSession::HookState& s) {
            if (!s.audioSeen.exchange(true) && h.remoteMedia)
                h.remoteMedia("AUDIO");
            // The limit of 16777216 bytes keeps the size well within int; empty buffers are not
            // passed on.
            if (h.audio && map.size > 0 && map.size < (1u << 24))
                h.audio(map.data, int(map.size));
        });
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// A branch added while the session stops may have missed the pipeline's
// change to NULL: it is stopped here instead. `alive` goes false before the
// pipeline stops, so a branch that raced with the stop always sees it.
void addToPipeline(GstElement* element, const HookRef& ref)
{
    gst_bin_add(GST_BIN(ref->pipeline), element);
    // A newly added element does not follow a pipeline that is already running, so its state is
    // brought level here.
    gst_element_sync_state_with_parent(element);
    if (!ref->alive)
        gst_element_set_state(element, GST_STATE_NULL);
}

// Adds `description` after `pad` (raw media out of decodebin) ending in an
// appsink with the given callbacks.
void hookRawPad(GstPad* pad, const char* description, bool video, const HookRef& ref)
{
    GError* err = nullptr;
    // TRUE makes the bin expose its unlinked pad as a ghost pad, which is fetched below under the
    // name "sink".
    GstElement* branch = gst_parse_bin_from_description(description, TRUE, &err);
    // The parser can return a bin together with an error; such a bin is discarded as well.
    if (!branch || err) {
        qWarning().noquote() << "CALL: cannot build the guest's" << (video ? "picture" : "sound") << "branch:"
                             << (err ? err->message : "unknown");
        g_clear_error(&err);
        if (branch)
            gst_object_unref(branch);
        return;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = video ? onVideoSample : onAudioSample;
    // Set before the branch joins the pipeline, so the first sample already finds its callback.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, newRef(ref), freeRefPlain);
    if (video) {
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onVideoEvent, newRef(ref), freeRefPlain);
        gst_object_unref(sinkPad);
    }
    gst_object_unref(sink);
    // The pipeline takes over the new branch's floating reference, so there is no unref for it
    // here.
    addToPipeline(branch, ref);
    GstPad* in = gst_element_get_static_pad(branch, "sink");
    // Linked last, when the branch already has the pipeline's state and can accept data.
    if (gst_pad_link(pad, in) != GST_PAD_LINK_OK)
        qWarning().noquote() << "CALL: cannot link the guest's" << (video ? "picture" : "sound");
    gst_object_unref(in);
}

void onDecodedPad(GstElement*, GstPad* pad, gpointer data)
{
    // A pad has current caps only once its format is settled; before that the caps it could
    // produce are asked for.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    gst_caps_unref(caps);
    // A copy of the reference keeps the state alive through this call, even if the signal is
    // disconnected meanwhile.
    HookRef ref = *static_cast<HookRef*>(data);
    if (!ref->alive)
        return;
    if (name == "video/x-raw") {
        // Both queue and sink drop old pictures, so a slow hook loses pictures instead of adding
        // delay. I420 is forced because onVideoSample accepts nothing else.
        hookRawPad(pad,
                   "queue leaky=downstream max-size-buffers=3 ! videoconvert ! video/x-raw,format=I420 ! "
                   "appsink name=out sync=false max-buffers=2 drop=true",
                   true, ref);
    } else if (name == "audio/x-raw") {
        // This queue does not leak, so a short stall loses no sound. The fixed format gives the
        // audio hook 176400 bytes per second.
        hookRawPad(pad,
                   "queue ! audioconvert ! audioresample ! "
                   "audio/x-raw,format=S16LE,rate=44100,channels=2,layout=interleaved ! "
                   "appsink name=out sync=false",
                   false, ref);
    }
}

// A pad webrtcbin adds for media the guest sends: decode whatever it is.
void onRemotePad(GstElement*, GstPad* pad, gpointer data)
{
    // The signal also fires for the sink pads that addSender() requests; those carry our own media
    // and need no decoder.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    HookRef ref = *static_cast<HookRef*>(data);
    if (!ref->alive)
        return;
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    if (!decode) {
        qWarning() << "CALL: decodebin is missing";
        return;
    }
    // Connected before the decoder can receive data, since it adds its pads as soon as it has
    // recognised the stream.
    g_signal_connect_data(decode, "pad-added", G_CALLBACK(onDecodedPad), newRef(ref), freeRef, GConnectFlags(0));
    addToPipeline(decode, ref);
    GstPad* in = gst_element_get_static_pad(decode, "sink");
    if (gst_pad_link(pad, in) != GST_PAD_LINK_OK)
        qWarning() << "CALL: cannot link the guest's media to a decoder";
    gst_object_unref(in);
}

void handleBusMessage(GstMessage* message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
        // Only reports the message. The gate is held during the hook, so the recalculation itself
        // belongs in recalculateLatency(), called outside it.
        withHooks(data, [&](CallSession::Hooks& h, CallSession::HookState&) {
            if (h.latency)
                h.latency();
        });
        return;
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        GError* err = nullptr;
        gchar* debug = nullptr;
        const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        if (error)
            gst_message_parse_error(message, &err, &debug);
        else
            gst_message_parse_warning(message, &err, &debug);
        // Built before the error is freed, and starting with the name of the element that posted
        // the message. Errors go to the failure hook, while warnings are only logged.
        const std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": "
                                 + (err ? err->message : "unknown");
        g_clear_error(&err);
        g_free(debug);
        if (error) {
            withHooks(data, [&](CallSession::Hooks& h, CallSession::HookState&) {
                if (h.failure)
                    h.failure(text);
            });
        } else {
            qWarning().noquote() << "CALL: pipeline warning:" << QString::fromStdString(text);
        }
    }
}

// A sync handler that drops a message owns it: each message holds its
// source element, so one left unreleased keeps the whole pipeline (and
// webrtcbin's ICE agent and threads) alive.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    // Runs on whichever thread posted the message. Dropping it afterwards keeps messages from
    // piling up on a bus that nobody reads.
    handleBusMessage(message, data);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

}

// Only stores the hooks; the pipeline does not exist until start(), which the other calls on the
// session need to have run.
CallSession::CallSession(Hooks h) : hooks(std::make_shared<HookState>())
{
    hooks->hooks = std::move(h);
}

CallSession::~CallSession()
{
    {
        // The lock ends with this block, before the pipeline stops: stopping waits for the
        // streaming threads, and one of them may itself be waiting for the gate in withHooks.
        std::unique_lock<std::shared_mutex> lock(hooks->gate);
        hooks->alive = false;
    }
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(pipeline);
        // Removing the handler also frees the HookState reference it holds.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    // start() may have failed at any step or never have run, so each element is checked.
    if (audioSrc)
        gst_object_unref(audioSrc);
    if (videoSrc)
        gst_object_unref(videoSrc);
    if (webrtc)
        gst_object_unref(webrtc);
    if (pipeline)
        gst_object_unref(pipeline);
}

bool CallSession::start(const CallOffer& offer, const CallIceConfig& ice, std::string* error)
{
    // Meant to run once per session, as the members are assigned without releasing earlier ones.
    // After a failure the destructor cleans up whatever was made.
    pipeline = gst_pipeline_new(nullptr);
    webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc) {
        *error = "webrtcbin is missing (gstreamer1.0-plugins-bad, gstreamer1.0-nice)";
        return false;
    }
    // Takes a reference of the session's own next to the pipeline's, which the destructor gives
    // back.
    gst_object_ref_sink(webrtc);
    gst_bin_add(GST_BIN(pipeline), webrtc);
    hooks->pipeline = pipeline;
    // Puts all media on one transport, which is why watchTransport() needs to look at only one
    // transceiver.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (!ice.stunServer.isEmpty())
        g_object_set(webrtc, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    for (const QString& turn : ice.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
        // A TURN address can contain a user name and password, so it is logged only through
        // loggable(). A refused server does not stop the call.
        if (!added)
            qWarning().noquote() << "CALL: TURN server not taken:" << CallIceConfig::loggable(turn);
    }
    GObject* agentHolder = nullptr;
    g_object_get(webrtc, "ice-agent", &agentHolder, nullptr);
    if (agentHolder) {
        g_object_set(agentHolder, "ice-tcp", gboolean(ice.iceTcp), nullptr);
        NiceAgent* agent = nullptr;
        // Reading a property that the class does not have would raise a GLib warning. Without an
        // agent, the keepalive and address settings below are skipped.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agentHolder), "agent"))
            g_object_get(agentHolder, "agent", &agent, nullptr);
        if (agent) {
            // Keepalives that expect an answer: a guest that vanishes shows
            // up as a failed connection instead of staying "connected".
            g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
            for (const QString& a : ice.localAddresses) {
                NiceAddress address;
                nice_address_init(&address);
                // Text that is not an address is skipped. If none is added, libnice finds the
                // machine's addresses by itself.
                if (nice_address_set_from_string(&address, a.toUtf8().constData()))
                    nice_agent_add_local_address(agent, &address);
            }
            g_object_unref(agent);
        }
        g_object_unref(agentHolder);
    }

    // The handlers are connected before any media branch is added or the pipeline starts, so no
    // early state change is missed.
    HookRef& ref = hooks;
    g_signal_connect_data(webrtc, "notify::signaling-state", G_CALLBACK(onSignaling), newRef(ref), freeRef, GConnectFlags(0));
    g_signal_connect_data(webrtc, "notify::connection-state", G_CALLBACK(onConnection), newRef(ref), freeRef, GConnectFlags(0));
    g_signal_connect(webrtc, "notify::ice-connection-state", G_CALLBACK(onIceConnection), nullptr);
    g_signal_connect_data(webrtc, "on-ice-candidate", G_CALLBACK(onCandidate), newRef(ref), freeRef, GConnectFlags(0));
    g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(onRemotePad), newRef(ref), freeRef, GConnectFlags(0));
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, newRef(ref), freeRefPlain);
    gst_object_unref(bus);

    // Goes through the lines in the offer's order; those without a chosen codec get no sender or
    // transceiver from here.
    for (const CallOffer::Media& media : offer.media()) {
        if (media.codec == CallOffer::Codec::None)
            continue;
        if (media.guestReceives) {
            if (!addSender(media, error))
                return false;
        } else {
            // The guest takes nothing on this line, so it needs no encoder, only a transceiver
            // that receives with the payload chosen from the offer.
            GstCaps* caps = gst_caps_from_string(CallCodecFactory::rtpCaps(media.codec, media.payload).c_str());
            GstWebRTCRTPTransceiver* trans = nullptr;
            g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &trans);
            gst_caps_unref(caps);
            if (trans)
                gst_object_unref(trans);
        }
    }
    // A live pipeline may report that it is still changing state or has no preroll; only an
    // outright failure counts.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = "the pipeline does not start";
        return false;
    }
    return true;
}

bool CallSession::addSender(const CallOffer::Media& media, std::string* error)
{
    const bool video = media.kind == "video";
    // The audio encoder gets no codec argument, because CallOffer chooses nothing but Opus for
    // sound.
    GstElement* encoder = video ? CallCodecFactory::makeVideoEncoder(media.codec, media.payload, error)
                                : CallCodecFactory::makeAudioEncoder(media.payload, error);
    if (!encoder)
        return false;
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    // Whoever pushes into the appsrc must deliver exactly these formats. One picture is 960 x 540
    // x 3/2 = 777600 bytes.
    GstCaps* caps = video ? gst_caps_from_string("video/x-raw,format=I420,width=960,height=540,framerate=25/1,"
                                                 "pixel-aspect-ratio=1/1")
                          : gst_caps_from_string("audio/x-raw,format=S16LE,rate=44100,channels=2,layout=interleaved");
    // Live, stamped on arrival, never blocking the engine's worker: when
    // the pipeline lags the oldest buffers go.
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE, "block", FALSE,
                 "leaky-type", 2 /* downstream */, nullptr);
    // Three pictures are 120 ms at 25 per second, with the byte limit switched off by 0. Sound may
    // queue 44100 bytes, a quarter of a second at 176400 bytes per second.
    if (video)
        g_object_set(src, "max-buffers", guint64(3), "max-bytes", guint64(0), nullptr);
    else
        g_object_set(src, "max-bytes", guint64(44100 * 4 / 4), nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline), src, encoder, nullptr);
    // Both elements already belong to the pipeline, so a failure here needs no cleanup of its own.
    if (!gst_element_link(src, encoder)) {
        *error = "cannot link the encoder";
        return false;
    }
    GstPad* out = gst_element_get_static_pad(encoder, "src");
    // Requesting a sink pad makes webrtcbin create the transceiver that is set up below.
    GstPad* in = gst_element_request_pad_simple(webrtc, "sink_%u");
    const bool linked = in && gst_pad_link(out, in) == GST_PAD_LINK_OK;
    if (linked) {
        GstWebRTCRTPTransceiver* trans = nullptr;
        g_object_get(in, "transceiver", &trans, nullptr);
        if (trans) {
            // Ties the transceiver to the codec and payload number that the guest offered and the
            // encoder produces.
            GstCaps* prefs = gst_caps_from_string(CallCodecFactory::rtpCaps(media.codec, media.payload).c_str());
            g_object_set(trans, "codec-preferences", prefs, "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
            gst_caps_unref(prefs);
            gst_object_unref(trans);
        }
    }
    gst_object_unref(out);
    if (in)
        gst_object_unref(in);
    if (!linked) {
        *error = "cannot link the encoder to webrtcbin";
        return false;
    }
    (video ? videoSrc : audioSrc) = GST_ELEMENT(gst_object_ref(src));
    if (video)
        qInfo().noquote() << "CALL: pictures go out with" << QString::fromStdString(CallCodecFactory::videoEncoderName(media.codec))
                          << "payload" << media.payload;
    return true;
}

// Blocks the caller until webrtcbin has applied the offer or the wait times out.
bool CallSession::setRemoteOffer(const std::string& sdp, std::string* error)
{
    GstWebRTCSessionDescription* desc = description(GST_WEBRTC_SDP_TYPE_OFFER, sdp, error);
    if (!desc)
        return false;
    PromiseWait wait;
    g_signal_emit_by_name(webrtc, "set-remote-description", desc, wait.get());
    // webrtcbin works on its own copy, so the description can go before the reply arrives.
    gst_webrtc_session_description_free(desc);
    // Success normally comes with no reply, so a null counts as failure only when an error text
    // was set. *error must therefore be empty on entry.
    return wait.wait(error) || error->empty();
}

// Needs the remote offer to be applied first. The answer is only returned as text; it takes effect
// through setLocalAnswer().
bool CallSession::createAnswer(std::string* sdp, std::string* error)
{
    PromiseWait wait;
    g_signal_emit_by_name(webrtc, "create-answer", nullptr, wait.get());
    const GstStructure* reply = wait.wait(error);
    // Unlike the two description setters, a null reply is always a failure here, so a missing
    // reason is filled in.
    if (!reply) {
        if (error->empty())
            *error = "no answer";
        return false;
    }
    GstWebRTCSessionDescription* answer = nullptr;
    // This fetches a copy of the answer, which is freed below, while the reply itself stays with
    // the promise.
    gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    if (!answer) {
        *error = "no answer";
        return false;
    }
    gchar* text = gst_sdp_message_as_text(answer->sdp);
    *sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(answer);
    return true;
}

// Applying the answer starts ICE gathering, so local candidates reach the candidate hook from this
// point on. Success is judged as in setRemoteOffer().
bool CallSession::setLocalAnswer(const std::string& sdp, std::string* error)
{
    GstWebRTCSessionDescription* desc = description(GST_WEBRTC_SDP_TYPE_ANSWER, sdp, error);
    if (!desc)
        return false;
    PromiseWait wait;
    g_signal_emit_by_name(webrtc, "set-local-description", desc, wait.get());
    gst_webrtc_session_description_free(desc);
    return wait.wait(error) || error->empty();
}

// There is no reply to wait for, so a candidate that cannot be used is not reported back. The
// index must not be negative, as it is converted to unsigned.
void CallSession::addRemoteCandidate(int mlineIndex, const std::string& candidate)
{
    g_signal_emit_by_name(webrtc, "add-ice-candidate", guint(mlineIndex), candidate.c_str());
}

// Each lookup may come back empty, and then nothing is watched. Every successful call connects
// another handler, so calling it twice would report each DTLS state twice.
void CallSession::watchTransport()
{
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceiver", 0, &trans);
    if (!trans)
        return;
    GstWebRTCRTPSender* sender = nullptr;
    g_object_get(trans, "sender", &sender, nullptr);
    GObject* transport = nullptr;
    if (sender)
        g_object_get(sender, "transport", &transport, nullptr);
    // One transport for everything (max-bundle).
    if (transport) {
        g_signal_connect_data(transport, "notify::state", G_CALLBACK(onDtls), newRef(hooks), freeRef, GConnectFlags(0));
        g_object_unref(transport);
    }
    if (sender)
        gst_object_unref(sender);
    gst_object_unref(trans);
}

// The counterpart of the latency hook; it needs a started session.
void CallSession::recalculateLatency()
{
    gst_bin_recalculate_latency(GST_BIN(pipeline));
}

// Gives one entry per media line, so a candidate's line index finds its mid. A line without one
// gets its index: "audio" followed by an unnamed line gives "audio" and "1". Text that does not
// parse gives an empty list.
std::vector<std::string> CallSession::mids(const std::string& sdp)
{
    std::vector<std::string> result;
    GstSDPMessage* msg = nullptr;
    gst_sdp_message_new(&msg);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), guint(sdp.size()), msg) == GST_SDP_OK) {
        for (guint i = 0; i < gst_sdp_message_medias_len(msg); ++i) {
            const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(msg, i), "mid");
            result.push_back(mid ? mid : std::to_string(i));
        }
    }
    gst_sdp_message_free(msg);
    return result;
}

}
