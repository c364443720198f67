#pragma once
#include "core/ILiveSession.h"
#include "output/AirInterleaver.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CEncoderAAC;
class Encoder264;
class RTMPPeer;
class RtmpSendQueue;

// The live stream: publisher, H.264 and AAC encoders, and the merge of their
// output by time stamp in 300 ms windows. One stream at a time; started and
// stopped on the GUI thread, fed by the engine's video and audio workers,
// merged on the video encoder's thread.
class AIRManager : public QObject, public ILiveSession
{
    Q_OBJECT
public:
    static constexpr int kAudioBufferSize = 3 * 1024 * 1024;

    explicit AIRManager(QObject* parent = nullptr);
    ~AIRManager() override;

    // True once the server confirmed the publish and both encoders run; false
    // with the reason in getRTMPState() otherwise.
    bool startAir(bool ssl, QString host, int port, QString app, QString stream,
                  int width, int height, int videoKbps, int audioKbps) override;
    // Safe at any time, also twice or after a failed start.
    void stopAir() override;
    // Never wait: while the stream starts or stops, the call drops its input.
    void sendVideo(PixelBuffer* buffer, unsigned long long tick) override;
    void sendAudio(char* pcm, int bytes, unsigned long long tick) override;
    void getAirStat(unsigned long long* bytes, unsigned long long* frames) override;
    QString getRTMPState() override;

public slots:
    // The video encoder's output, on its own thread (direct connection).
    void on_enc_video(uint8_t* buf, int size, uint64_t ts);

private:
    // Releases the publisher after its socket signals have unwound: a stop
    // may come from inside the publisher's own error report.
    struct PeerDeleter
    {
        void operator()(RTMPPeer* peer) const;
    };

    void flush();
    void teardown();
    // Worker side of an encoder failure: has the GUI thread end the stream.
    void failOnEncoder(const char* reason, const char* status);
    void endWithError(const QString& reason, const QString& status);

    std::unique_ptr<RTMPPeer, PeerDeleter> peer;
    std::unique_ptr<Encoder264> videoEncoder;
    std::unique_ptr<CEncoderAAC> audioEncoder;
    std::shared_ptr<RtmpSendQueue> sendList;
    std::atomic<bool> live{false};
    // Why the session ended on its own; shown instead of the publisher's text.
    QString failure;
    std::atomic<quint64> sessionId{0};
    std::atomic<bool> failing{false};
    bool tearingDown = false;

    // Held by the workers while inside sendVideo / sendAudio (try-locked, so
    // they never wait) and by the GUI thread while it builds or frees the
    // encoders: nothing is freed under a worker.
    std::mutex videoFeed;
    std::mutex audioFeed;

    unsigned long long firstVideoTick = 0;
    std::atomic<unsigned long long> videoFrames{0};
    std::atomic<unsigned long long> bytesQueued{0};
    unsigned long long audioChunks = 0;
    quint64 lastSentTs = 0;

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
