#include "output/AIRManager.h"
#include "core/IManager.h"
#include "core/SettingsManager.h"
#include "output/CEncoderAAC.h"
#include "output/Encoder264.h"
#include "output/RTMPPeer.h"
#include "output/RtmpChunker.h"
#include "output/RtmpLog.h"
#include "output/RtmpSendQueue.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <pthread.h>

namespace {

// What the session reports when an encoder gives up: the stream ends, the
// status text says why, and the shell hears it as a connection error.
struct EncoderFailure
{
    const char* reason;
    const char* status;
};
const EncoderFailure VideoFailure{"VIDEO ENCODER ERROR", "ERROR: 1040 (VIDEO ENCODER ERROR)"};
const EncoderFailure AudioFailure{"AUDIO ENCODER ERROR", "ERROR: 1041 (AUDIO ENCODER ERROR)"};

// A live-start setting in seconds (decimals allowed); the default when unset
// or not a positive number.
int secondsSetting(const char* key, int defaultMs)
{
    SettingsManager settings(QStringLiteral("ProSettings"));
    bool ok = false;
    const double seconds = settings.getValue(QLatin1String(key)).toDouble(&ok);
    if (!ok || !(seconds > 0))
        return defaultMs;
    return int(qMin(seconds, 86400.0) * 1000);
}

}

void AIRManager::PeerDeleter::operator()(RTMPPeer* p) const
{
    p->deleteLater();
}

AIRManager::Closing::~Closing()
{
    if (encoders.joinable())
        encoders.join();
}

AIRManager::AIRManager(QObject* parent) : QObject(parent), audioOut(kAudioBufferSize)
{
    videoClock.start();
    audioClock.start();
}

AIRManager::~AIRManager()
{
    closeNow();
    teardown();
}

void AIRManager::setStatus(const QString& text)
{
    QMutexLocker l(&statusLock);
    status = text;
}

QString AIRManager::getRTMPState()
{
    QMutexLocker l(&statusLock);
    return status;
}

// ---- start ------------------------------------------------------------------

bool AIRManager::startAir(bool ssl, QString host, int port, QString app, QString stream,
                          int width, int height, int videoKbps, int audioKbps)
{
    const QString key = rtmp_mask_key(stream);
    rtmp_debug(QStringLiteral("START AIR ssl: %1 host: %2 port: %3 app: %4 stream: %5 size: %6x%7 "
                              "video: %8 audio: %9")
                   .arg(ssl)
                   .arg(host)
                   .arg(port)
                   .arg(app, key)
                   .arg(width)
                   .arg(height)
                   .arg(videoKbps)
                   .arg(audioKbps));
    const QString line = QStringLiteral("HOST:%1, PORT:%2, APP:%3, STREAM:%4, VBR: %5, ABR:%6, WxH: %7 x %8")
                             .arg(host)
                             .arg(port)
                             .arg(app, key)
                             .arg(videoKbps)
                             .arg(audioKbps)
                             .arg(width)
                             .arg(height);
    if (global_manager)
        global_manager->logger_str(ssl ? QStringLiteral("USE SSL;") + line : line);

    // One stream at a time: the last one ends first, sending its last frames.
    stopCurrent();
    setStatus(QString());
    failing = false;
    request = Request{ssl, host, port, app, stream, width, height, videoKbps, audioKbps};
    if (closing) {
        // The same stream name may not be published twice at once: the new
        // connection waits until the old one said deleteStream.
        rtmp_debug(QStringLiteral("START AIR: after the last stream has closed"));
        startPending = true;
        return true;
    }
    beginConnect();
    return true;
}

void AIRManager::beginConnect()
{
    const quint64 session = sessionId;
    peer.reset(new RTMPPeer(request.ssl));
    RTMPPeer* p = peer.get();
    p->setStartTimeout(secondsSetting("LiveStartTimeout", RTMPPeer::DefaultStartTimeoutMs));
    p->setStallTimeout(secondsSetting("LiveStallTimeout", RTMPPeer::DefaultStallTimeoutMs));
    if (!extraCa.isEmpty())
        p->addCaCertificates(extraCa);
    // Queued: the session acts once the publisher's own socket signal is over.
    connect(p, &RTMPPeer::published, this, [this, session] { onPublished(session); }, Qt::QueuedConnection);
    connect(p, &RTMPPeer::failed, this, [this, session](QString reason) { onPeerFailed(session, reason); },
            Qt::QueuedConnection);
    p->connectToServer(request.host, request.port, request.app, request.stream, request.width, request.height);
}

void AIRManager::onPublished(quint64 session)
{
    if (session != sessionId || !peer || !peer->isPublishing())
        return;
    bool videoUp = false;
    bool audioUp = false;
    {
        std::lock_guard<std::mutex> v(videoFeed);
        std::lock_guard<std::mutex> a(audioFeed);
        firstVideoTick = 0;
        videoOrigin = -1;
        videoFrames = 0;
        bytesQueued = 0;
        videoEncoded = 0;
        audioEncoded = 0;
        encoderDroppedBefore = 0;
        sendListDroppedBefore = 0;
        audioChunks = 0;
        lastSentTs = 0;
        previousPictureMs = 0;
        latency.reset();
        videoStart = 0;
        audioStart = 0;
        videoDelay = -1;
        audioDelay = -1;
        {
            QMutexLocker l(&frameLock);
            frames.clear();
        }
        sendList = peer->sendQueue();

        videoEncoder.reset(new Encoder264());
        connect(videoEncoder.get(), &Encoder264::newOutData, this, &AIRManager::on_enc_video,
                Qt::DirectConnection);
        videoUp = videoEncoder->InitEncoder(request.width, request.height, request.videoKbps);
        audioEncoder.reset(new CEncoderAAC());
        audioUp = videoUp && audioEncoder->InitEncoder(44100, 2, request.audioKbps * 1000);
        live = videoUp && audioUp;
    }
    if (!live) {
        const EncoderFailure& what = videoUp ? AudioFailure : VideoFailure;
        endWithError(what.reason, what.status);
        return;
    }
    setStatus(QStringLiteral("OK"));
}

void AIRManager::onPeerFailed(quint64 session, const QString& reason)
{
    if (session != sessionId || !peer)
        return;
    // The publisher has logged its failure already.
    const QString text = peer->getStatus();
    endWithError(reason, text.startsWith(QLatin1String("ERROR: ")) ? text : "ERROR: 1020 (" + reason + ")", false);
}

// ---- stop -------------------------------------------------------------------

void AIRManager::stopAir()
{
    rtmp_debug(QStringLiteral("STOP AIR"));
    stopCurrent();
    setStatus(QString());
}

void AIRManager::stopCurrent()
{
    startPending = false;
    // Whatever the last stream still reports is no longer news.
    ++sessionId;
    const bool publishing = live && peer && peer->isPublishing() && videoEncoder && audioEncoder;
    live = false;
    if (publishing && !closing)
        beginClose();
    else
        teardown();
}

void AIRManager::beginClose()
{
    {
        // No worker is inside a feed after this; they see live false.
        std::lock_guard<std::mutex> v(videoFeed);
        std::lock_guard<std::mutex> a(audioFeed);
    }
    closing = std::make_unique<Closing>();
    Closing* c = closing.get();
    c->clock.start();
    c->peer = std::move(peer);
    c->video = std::move(videoEncoder);
    c->audio = std::move(audioEncoder);
    rtmp_debug(QStringLiteral("STOP AIR: sending what was encoded"));
    // The encoders finish their last pictures and sound off the GUI thread.
    c->encoders = std::thread([this, c] {
        pthread_setname_np(pthread_self(), "zv-live-finish");
        finishEncoders(c);
        QMetaObject::invokeMethod(this, [this] { onEncodersDone(); }, Qt::QueuedConnection);
    });
}

void AIRManager::finishEncoders(Closing* c)
{
    const unsigned long long pictures = videoEncoded, sounds = audioEncoded;
    // The pictures still in the encoder come out through on_enc_video.
    c->video->finish();
    c->audio->flush(audioOut.data(), [this](const char* body, int size, unsigned long long ts) {
        ++audioEncoded;
        QMutexLocker l(&frameLock);
        frames.addAudio(std::make_unique<Frame>(Frame::Audio, ts, QByteArray(body, size)));
    });
    // And the last, short window.
    QMutexLocker l(&frameLock);
    const int waiting = frames.waitingAudio() + frames.waitingVideo();
    flushAll();
    rtmp_log(QStringLiteral("STOP AIR: %1 pictures and %2 sound frames from the encoders, %3 frames in the last window")
                 .arg(videoEncoded - pictures)
                 .arg(audioEncoded - sounds)
                 .arg(waiting));
}

void AIRManager::onEncodersDone()
{
    if (!closing)
        return;
    if (closing->encoders.joinable())
        closing->encoders.join();
    const int left = int(qMax<qint64>(0, kFinishMs - closing->clock.elapsed()));
    connect(closing->peer.get(), &RTMPPeer::finished, this, &AIRManager::onCloseDone, Qt::QueuedConnection);
    closing->peer->finish(left);
}

void AIRManager::onCloseDone()
{
    if (!closing)
        return;
    rtmp_log(QStringLiteral("STOP AIR: the stream closed %1 ms after the stop").arg(closing->clock.elapsed()));
    encoderDroppedBefore = closing->video->droppedFrames();
    sendListDroppedBefore = sendList ? sendList->droppedVideoFrames() : 0;
    closing->peer.reset();
    closing->video.reset();
    closing->audio->stop();
    closing.reset();
    sendList.reset();
    if (startPending) {
        startPending = false;
        beginConnect();
    }
}

void AIRManager::closeNow()
{
    // The program ends: what a stop would send in the background is sent now.
    startPending = false;
    ++sessionId;
    const bool publishing = live && peer && peer->isPublishing() && videoEncoder && audioEncoder;
    live = false;
    if (publishing && !closing) {
        {
            std::lock_guard<std::mutex> v(videoFeed);
            std::lock_guard<std::mutex> a(audioFeed);
        }
        closing = std::make_unique<Closing>();
        closing->clock.start();
        closing->peer = std::move(peer);
        closing->video = std::move(videoEncoder);
        closing->audio = std::move(audioEncoder);
        finishEncoders(closing.get());
    }
    if (!closing)
        return;
    if (closing->encoders.joinable())
        closing->encoders.join();
    closing->peer->finishNow(int(qMax<qint64>(0, kFinishMs - closing->clock.elapsed())));
    closing->peer.reset();
    closing->video.reset();
    closing->audio->stop();
    closing.reset();
}

void AIRManager::teardown()
{
    live = false;
    // The publisher's stop may report a socket error, and the report may stop
    // the stream again: the outer call finishes the job.
    if (tearingDown)
        return;
    tearingDown = true;
    // Waits for a worker that is inside sendVideo or sendAudio right now.
    std::lock_guard<std::mutex> v(videoFeed);
    std::lock_guard<std::mutex> a(audioFeed);
    if (peer) {
        peer->stop();
        peer.reset();
    }
    // The encoder's thread ends inside stop(): no output callback after it.
    if (videoEncoder) {
        videoEncoder->stop();
        encoderDroppedBefore = videoEncoder->droppedFrames();
        videoEncoder.reset();
    }
    if (audioEncoder) {
        audioEncoder->stop();
        audioEncoder.reset();
    }
    // A stream still closing keeps its send list until it is done.
    if (sendList && !closing) {
        sendListDroppedBefore = sendList->droppedVideoFrames();
        sendList.reset();
    }
    tearingDown = false;
}

void AIRManager::endWithError(const QString& reason, const QString& text, bool log)
{
    if (log)
        rtmp_log(text);
    ++sessionId;
    teardown();
    setStatus(text);
    if (global_manager)
        global_manager->emitConnectionError(reason);
}

void AIRManager::failOnEncoder(const char* reason, const char* text)
{
    // Once per session; the stream ends on the GUI thread, where it started.
    if (failing.exchange(true))
        return;
    const quint64 session = sessionId;
    QMetaObject::invokeMethod(
        this,
        [this, reason, text, session] {
            if (session == sessionId && live)
                endWithError(reason, text);
        },
        Qt::QueuedConnection);
}

// ---- feeds -------------------------------------------------------------------

void AIRManager::sendVideo(PixelBuffer* buffer, unsigned long long tick)
{
    std::unique_lock<std::mutex> feed(videoFeed, std::try_to_lock);
    if (!feed.owns_lock() || !live)
        return;
    if (firstVideoTick == 0) {
        firstVideoTick = tick;
        videoOrigin = static_cast<long long>(tick);
    }
    if (videoFrames++ == 0)
        videoStart = videoClock.elapsed();
    // As the encoder stamps it: with the time of the call before, and the
    // first two pictures not at all.
    const unsigned long long ms = tick - firstVideoTick;
    if (previousPictureMs != 0)
        latency.pictureIn(previousPictureMs, tick, SendLatency::steadyMs());
    previousPictureMs = ms;
    videoEncoder->EncodeFrame(buffer, ms, tick);
    if (!videoEncoder->errorText().isEmpty())
        failOnEncoder(VideoFailure.reason, VideoFailure.status);
}

void AIRManager::sendAudio(char* pcm, int bytes, unsigned long long tick)
{
    std::unique_lock<std::mutex> feed(audioFeed, std::try_to_lock);
    if (!feed.owns_lock() || !live || bytes == 0)
        return;
    // Sound is stamped on the pictures' time line, where a picture carries
    // the time of the call before it: one picture period before its tick.
    // Sound from before that line's start is left out.
    const long long origin = videoOrigin;
    const long long at = static_cast<long long>(tick) - origin - kPictureLagMs;
    if (audioChunks == 0) {
        if (origin < 0 || at < 0)
            return;
        audioEncoder->setStartMs(double(at));
        audioStart = audioClock.elapsed();
        // Before any sound, once per session.
        const int n = audioEncoder->getInfoPacket(audioOut.data());
        sendList->pushMessage(QByteArray(audioOut.data(), n));
    }
    unsigned long long ts = 0;
    const int n = audioEncoder->EncodeSample(pcm, bytes, tick, audioOut.data(), &ts);
    if (n > 0) {
        if (audioDelay < 0) {
            audioDelay = audioClock.elapsed() - audioStart;
            rtmp_log(QStringLiteral("m_a_delta(2.1.4): %1").arg(audioDelay));
        }
        ++audioEncoded;
        auto frame = std::make_unique<Frame>(Frame::Audio, ts, QByteArray(audioOut.data(), n));
        QMutexLocker l(&frameLock);
        frames.addAudio(std::move(frame));
        // Pictures that waited for this sound go on now.
        flush();
    }
    ++audioChunks;
}

void AIRManager::on_enc_video(uint8_t* buf, int size, uint64_t ts)
{
    const QByteArray bytes(reinterpret_cast<const char*>(buf), size);
    if (ts == 0) {
        // The AVC sequence header, already a whole message.
        rtmp_debug(QStringLiteral("SEND INIT VIDEO "));
        sendList->pushMessage(bytes);
        return;
    }
    ++videoEncoded;
    {
        QMutexLocker l(&frameLock);
        frames.addVideo(std::make_unique<Frame>(Frame::Video, ts, bytes));
        flush();
    }
    if (videoDelay < 0) {
        qint64 delay = videoClock.elapsed() - videoStart;
        rtmp_log(QStringLiteral("m_v_delta: %1").arg(delay));
        rtmp_debug(QStringLiteral("v-delta: %1").arg(delay));
        if (delay <= 249) {
            delay = 0;
            rtmp_log(QStringLiteral("set m_v_delta to zero"));
        }
        videoDelay = delay;
    }
}

// ---- interleave ------------------------------------------------------------------

void AIRManager::flush()
{
    packWindow(frames.takeReady());
}

void AIRManager::flushAll()
{
    packWindow(frames.takeAll());
}

void AIRManager::packWindow(const AirInterleaver::Window& window)
{
    if (window.empty() || !sendList)
        return;
    QList<Frame*> block;
    unsigned long long size = 0;
    const double now = SendLatency::steadyMs();
    for (const AirInterleaver::FramePtr& f : window) {
        if (!f->isAudio())
            latency.pictureOut(f->timestamp, now);
        if (f->timestamp < lastSentTs)
            rtmp_debug(QStringLiteral("BAD TIMESTAMP"));
        const qint64 delta = qint64(f->timestamp) - qint64(lastSentTs);
        size += unsigned(rtmp_message_size(f->body.size(), 1, quint32(qMax<qint64>(0, delta))));
        lastSentTs = f->timestamp;
        block.append(f.get());
    }
    sendList->pushFrames(block);
    bytesQueued += size;
}

// ---- statistics ----------------------------------------------------------------

void AIRManager::getAirStat(unsigned long long* bytes, unsigned long long* frameCount)
{
    if (bytes)
        *bytes = bytesQueued;
    if (frameCount)
        *frameCount = videoFrames;
}

unsigned long long AIRManager::encoderDropped() const
{
    if (videoEncoder)
        return videoEncoder->droppedFrames();
    if (closing && closing->video)
        return closing->video->droppedFrames();
    return encoderDroppedBefore;
}

unsigned long long AIRManager::sendListDropped() const
{
    return sendList ? sendList->droppedVideoFrames() : sendListDroppedBefore.load();
}

unsigned long long AIRManager::droppedPictures()
{
    return encoderDropped() + sendListDropped();
}

LiveFigures AIRManager::liveFigures()
{
    LiveFigures f;
    unsigned long long bytes = 0, pictures = 0;
    getAirStat(&bytes, &pictures);
    f.bytes = bytes;
    f.frames = pictures;
    f.video.encoded = videoEncoded;
    f.video.dropped = encoderDropped();
    f.sendListDropped = sendListDropped();
    f.tickToSendMedianMs = latency.medianMs();
    f.tickToSendP95Ms = latency.p95Ms();
    return f;
}
