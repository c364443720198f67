#include "output/AIRManager.h"
#include "core/IManager.h"
#include "output/CEncoderAAC.h"
#include "output/Encoder264.h"
#include "output/RTMPPeer.h"
#include "output/RtmpChunker.h"
#include "output/RtmpLog.h"
#include "output/RtmpSendQueue.h"

#include <QMetaObject>
#include <QMutexLocker>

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

}

void AIRManager::PeerDeleter::operator()(RTMPPeer* p) const
{
    p->deleteLater();
}

AIRManager::AIRManager(QObject* parent) : QObject(parent), audioOut(kAudioBufferSize)
{
    videoClock.start();
    audioClock.start();
}

AIRManager::~AIRManager()
{
    teardown();
}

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

    // One stream at a time: whatever is left of the last one goes first.
    teardown();
    failure.clear();
    ++sessionId;
    failing = false;

    peer.reset(new RTMPPeer(ssl));
    RTMPPeer* attempt = peer.get();
    const bool connected = attempt->connectToServer(host, port, app, stream, width, height);
    // A stop that came in while the connection was being made (from an error
    // report) has already let this attempt go.
    if (!connected || peer.get() != attempt)
        return false;

    bool videoUp = false;
    bool audioUp = false;
    {
        std::lock_guard<std::mutex> v(videoFeed);
        std::lock_guard<std::mutex> a(audioFeed);
        firstVideoTick = 0;
        videoFrames = 0;
        bytesQueued = 0;
        audioChunks = 0;
        lastSentTs = 0;
        videoStart = 0;
        audioStart = 0;
        videoDelay = -1;
        audioDelay = -1;
        {
            QMutexLocker l(&frameLock);
            frames.clear();
        }
        sendList = attempt->sendQueue();
        sendList->clear();

        videoEncoder.reset(new Encoder264());
        connect(videoEncoder.get(), &Encoder264::newOutData, this, &AIRManager::on_enc_video,
                Qt::DirectConnection);
        videoUp = videoEncoder->InitEncoder(width, height, videoKbps);
        audioEncoder.reset(new CEncoderAAC());
        audioUp = videoUp && audioEncoder->InitEncoder(44100, 2, audioKbps * 1000);
        live = videoUp && audioUp;
    }
    if (!live) {
        const EncoderFailure& what = videoUp ? AudioFailure : VideoFailure;
        endWithError(what.reason, what.status);
        return false;
    }
    return true;
}

void AIRManager::stopAir()
{
    rtmp_debug(QStringLiteral("STOP AIR"));
    teardown();
    failure.clear();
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
        videoEncoder.reset();
    }
    if (audioEncoder) {
        audioEncoder->stop();
        audioEncoder.reset();
    }
    sendList.reset();
    tearingDown = false;
}

void AIRManager::endWithError(const QString& reason, const QString& status)
{
    rtmp_log(status);
    teardown();
    failure = status;
    if (global_manager)
        global_manager->emitConnectionError(reason);
}

void AIRManager::failOnEncoder(const char* reason, const char* status)
{
    // Once per session; the stream ends on the GUI thread, where it started.
    if (failing.exchange(true))
        return;
    const quint64 session = sessionId;
    QMetaObject::invokeMethod(
        this,
        [this, reason, status, session] {
            if (session == sessionId && live)
                endWithError(reason, status);
        },
        Qt::QueuedConnection);
}

// ---- feeds -------------------------------------------------------------------

void AIRManager::sendVideo(PixelBuffer* buffer, unsigned long long tick)
{
    std::unique_lock<std::mutex> feed(videoFeed, std::try_to_lock);
    if (!feed.owns_lock() || !live || !peer->isPublishing())
        return;
    if (firstVideoTick == 0)
        firstVideoTick = tick;
    if (videoFrames++ == 0)
        videoStart = videoClock.elapsed();
    videoEncoder->EncodeFrame(buffer, tick - firstVideoTick);
    if (!videoEncoder->errorText().isEmpty())
        failOnEncoder(VideoFailure.reason, VideoFailure.status);
}

void AIRManager::sendAudio(char* pcm, int bytes, unsigned long long tick)
{
    std::unique_lock<std::mutex> feed(audioFeed, std::try_to_lock);
    if (!feed.owns_lock() || !live || bytes == 0 || !peer->isPublishing())
        return;
    if (audioChunks == 0) {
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
        auto frame = std::make_unique<Frame>(Frame::Audio, ts, QByteArray(audioOut.data(), n));
        QMutexLocker l(&frameLock);
        frames.addAudio(std::move(frame));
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
    {
        QMutexLocker l(&frameLock);
        frames.addVideo(std::make_unique<Frame>(Frame::Video, ts, bytes));
        if (ts >= frames.flushPoint())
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

void AIRManager::flush()
{
    const AirInterleaver::Window window = frames.takeWindow();
    if (window.empty())
        return;
    QList<Frame*> block;
    unsigned long long size = 0;
    for (const AirInterleaver::FramePtr& f : window) {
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

void AIRManager::getAirStat(unsigned long long* bytes, unsigned long long* frameCount)
{
    if (bytes)
        *bytes = bytesQueued;
    if (frameCount)
        *frameCount = videoFrames;
}

QString AIRManager::getRTMPState()
{
    if (!failure.isEmpty())
        return failure;
    return peer ? peer->getStatus() : QString();
}
