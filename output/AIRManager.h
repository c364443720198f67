#pragma once
#include "core/ILiveSession.h"
#include "output/AirInterleaver.h"
#include "output/SendLatency.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CEncoderAAC;
class Encoder264;
class RTMPPeer;
class RtmpSendQueue;

// The live stream: publisher, H.264 and AAC encoders, and the merge of their
// output by time stamp, each frame handed on as soon as the other stream has
// passed it. One stream at a time; started and stopped on the GUI thread
// without waiting there, fed by the engine's video and audio workers, merged
// on the video encoder's thread and the audio worker.
//
// A start is answered at once; its outcome comes later: the status text turns
// "OK", or an "ERROR: ..." text with the engine's connection-error report.
// A stop sends what was already encoded (at most a second's work) before the
// stream is closed, also in the background.
class AIRManager : public QObject, public ILiveSession
{
    Q_OBJECT
public:
    static constexpr int kAudioBufferSize = 3 * 1024 * 1024;
    // A picture goes to the encoder with the time of the call before it:
    // one period of the engine's 25 pictures a second.
    static constexpr long long kPictureLagMs = 40;
    // How long a stop may spend sending the last pictures and sound.
    static constexpr int kFinishMs = 1000;

    explicit AIRManager(QObject* parent = nullptr);
    ~AIRManager() override;

    // Begins connecting and returns true; "OK" in getRTMPState() once the
    // server confirmed the publish and both encoders run, an "ERROR: ..." text
    // and one connection error otherwise.
    bool startAir(bool ssl, QString host, int port, QString app, QString stream,
                  int width, int height, int videoKbps, int audioKbps) override;
    // Safe at any time, also twice or after a failed start.
    void stopAir() override;
    // Never wait: while the stream starts or stops, the call drops its input.
    void sendVideo(PixelBuffer* buffer, unsigned long long tick) override;
    void sendAudio(char* pcm, int bytes, unsigned long long tick) override;
    void getAirStat(unsigned long long* bytes, unsigned long long* frames) override;
    unsigned long long droppedPictures() override;
    // Of the current stream, or of the last one once it has ended.
    LiveFigures liveFigures() override;
    QString getRTMPState() override;

    // Certificate authorities trusted for RTMPS on top of the system's.
    void addCaCertificates(const QList<QSslCertificate>& certificates) { extraCa = certificates; }
    // Encoded frames of the last stream that went into the send list.
    unsigned long long encodedVideoFrames() const { return videoEncoded; }
    unsigned long long encodedAudioFrames() const { return audioEncoded; }
    // True while a stop is still sending the last frames.
    bool isFinishing() const { return closing != nullptr; }

public slots:
    // The video encoder's output, on its own thread (direct connection).
    void on_enc_video(uint8_t* buf, int size, uint64_t ts);

private:
    // Releases the publisher after its socket signals have unwound.
    struct PeerDeleter
    {
        void operator()(RTMPPeer* peer) const;
    };
    using PeerPtr = std::unique_ptr<RTMPPeer, PeerDeleter>;

    struct Request
    {
        bool ssl = false;
        QString host;
        int port = 0;
        QString app;
        QString stream;
        int width = 0;
        int height = 0;
        int videoKbps = 0;
        int audioKbps = 0;
    };

    // A stopped stream sending its last frames.
    struct Closing
    {
        ~Closing();
        PeerPtr peer;
        std::unique_ptr<Encoder264> video;
        std::unique_ptr<CEncoderAAC> audio;
        std::thread encoders; // empties both encoders into the send list
        QElapsedTimer clock;
    };

    void stopCurrent();
    void beginConnect();
    void onPublished(quint64 session);
    void onPeerFailed(quint64 session, const QString& reason);
    void beginClose();
    void finishEncoders(Closing* c);
    void onEncodersDone();
    void onCloseDone();
    void closeNow();
    void flush();
    void flushAll();
    void packWindow(const AirInterleaver::Window& window);
    unsigned long long encoderDropped() const;
    unsigned long long sendListDropped() const;
    void teardown();
    void setStatus(const QString& text);
    // Worker side of an encoder failure: has the GUI thread end the stream.
    void failOnEncoder(const char* reason, const char* status);
    void endWithError(const QString& reason, const QString& status, bool log = true);

    PeerPtr peer;
    std::unique_ptr<Encoder264> videoEncoder;
    std::unique_ptr<CEncoderAAC> audioEncoder;
    std::shared_ptr<RtmpSendQueue> sendList;
    std::unique_ptr<Closing> closing;
    Request request;
    bool startPending = false;
    QList<QSslCertificate> extraCa;
    std::atomic<bool> live{false};
    mutable QMutex statusLock;
    QString status;
    std::atomic<quint64> sessionId{0};
    std::atomic<bool> failing{false};
    bool tearingDown = false;

    // Held by the workers while inside sendVideo / sendAudio (try-locked, so
    // they never wait) and by the GUI thread while it builds or frees the
    // encoders: nothing is freed under a worker.
    std::mutex videoFeed;
    std::mutex audioFeed;

    unsigned long long firstVideoTick = 0;
    // The first picture's tick for the audio worker; -1 until it came.
    std::atomic<long long> videoOrigin{-1};
    std::atomic<unsigned long long> videoFrames{0};
    std::atomic<unsigned long long> bytesQueued{0};
    std::atomic<unsigned long long> videoEncoded{0};
    std::atomic<unsigned long long> audioEncoded{0};
    // What the last stream's encoder and send list dropped, once they are gone.
    std::atomic<unsigned long long> encoderDroppedBefore{0};
    std::atomic<unsigned long long> sendListDroppedBefore{0};
    unsigned long long audioChunks = 0;
    quint64 lastSentTs = 0;
    // The stamp the encoder gives the next picture (that of the call before).
    unsigned long long previousPictureMs = 0;
    SendLatency latency;

    QMutex frameLock;
    AirInterleaver frames;
    std::vector<char> audioOut;

    QElapsedTimer videoClock;
    QElapsedTimer audioClock;
    std::atomic<qint64> videoStart{0};
    qint64 audioStart = 0;
    std::atomic<qint64> videoDelay{-1};
    qint64 audioDelay = -1;
};
