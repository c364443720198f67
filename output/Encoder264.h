#pragma once
#include "platform/FFmpegHandles.h"
#include "platform/PixelBuffer.h"
#include "output/YuvConversionCache.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

// H.264 for the live stream: takes the composed BGRA pictures, encodes them on
// a thread of its own (VA-API when a device opens, x264 otherwise) and hands
// every encoded picture out as an FLV video tag body through newOutData. The
// first output of a session is the AVC sequence header as a complete RTMP
// message with ts 0.
class Encoder264 : public QObject
{
    Q_OBJECT
public:
    // Pictures waiting for the encoder thread; a full queue drops the oldest.
    static constexpr int kQueueDepth = 3;
    static constexpr int kBufferSize = 10 * 1024 * 1024;

    explicit Encoder264(QObject* parent = nullptr);
    ~Encoder264() override;

    // Opens the encoder for width x height at kbps (x 1024 bits per second).
    // False, with the reason in the log, when no encoder opens; EncodeFrame
    // then does nothing.
    bool InitEncoder(int width, int height, int kbps);
    // The same for a movie file: the rate in bits per second, and every
    // packet handed raw (Annex B, pts and dts in ms) to `sink` on the encoder
    // thread instead of going out as FLV through newOutData.
    using PacketSink = std::function<void(AVPacket* packet)>;
    bool InitEncoderForFile(int width, int height, int64_t bitsPerSecond, PacketSink sink);
    // Stream parameters for a muxer (size, profile, the parameter sets when
    // the encoder keeps them out of band).
    bool copyParameters(AVCodecParameters* par) const;
    // One picture at ms since the session's first picture. Each picture goes
    // out stamped with the time of the call before it; never blocks.
    // pictureId (the compositor's tick) lets another encoder given the same
    // buffer for the same tick share its YUV conversion; 0 shares nothing.
    void EncodeFrame(PixelBuffer* buffer, unsigned long long ms, uint64_t pictureId = 0);
    // One picture stamped with its own time; never blocks.
    void encodeAt(PixelBuffer* buffer, int64_t ms, uint64_t pictureId = 0);
    // Encodes what is still queued, empties the encoder, then ends as stop().
    void finish();
    // Ends the encoder thread and frees the encoder; pictures still queued or
    // inside the encoder are dropped. Safe to call more than once.
    void stop();

    // x264's threads for the next open: how many, and slices of one picture
    // in place of pictures side by side. 0 keeps the default.
    void setX264Threads(int count, bool sliced);

    bool isHardware() const { return hardware; }
    unsigned long long droppedFrames() const { return dropped.load(); }
    unsigned long long encodedFrames() const { return encoded.load(); }
    // Empty while all is well; the reason once the encoder thread gave up.
    QString errorText() const;

signals:
    // An FLV video tag body with its decode time in ms, or (ts 0) the AVC
    // sequence-header message. The bytes are valid only during the call.
    void newOutData(uint8_t* out, int size, uint64_t ts);

private:
    struct Picture
    {
        YuvConversionCache::Claim claim;
        int64_t pts = 0;
    };

    bool open(int width, int height, int64_t bitsPerSecond, PacketSink sink);
    bool openVaapi(int64_t bitsPerSecond);
    bool openX264(int64_t bitsPerSecond);
    void setCommon(const AVCodec* codec, int64_t bitsPerSecond);
    void enqueue(PixelBuffer* buffer, int64_t pts, uint64_t pictureId);
    void run();
    void flush();
    bool submit(Picture& picture);
    bool drainPackets();
    void onEncodeData(AVPacket* pkt);
    void sendInitData(const AVPacket* pkt);
    void fail(const QString& reason);

    int width = 0;
    int height = 0;
    int bitrate = 0;
    bool hardware = false;
    AVCodecContextPtr ctx;
    AVBufferRefPtr hwDevice;
    // A reference to the shared planes (I420 for x264, NV12 as the upload
    // source for VA-API) with this stream's time stamp.
    AVFramePtr swFrame;
    AVFramePtr hwFrame;
    AVPacketPtr packet;
    unsigned long long previousMs = 0;
    // Left uninitialised: only the pages the largest packet reaches become
    // resident, not all 10 MB of each.
    std::unique_ptr<uint8_t[]> outBuf;
    std::unique_ptr<uint8_t[]> workBuf;
    bool headerDue = false;
    PacketSink packetSink;
    int x264Threads = 0;
    bool x264Sliced = false;
    // What top -H shows for the encoder thread and for the threads x264 makes.
    const char* threadName = "";
    const char* codecThreadName = "";

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Picture> queue;
    bool accepting = false;
    bool finishing = false;
    QString error;
    std::thread thread;
    std::atomic<unsigned long long> dropped{0};
    std::atomic<unsigned long long> encoded{0};
};
