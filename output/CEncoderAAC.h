#pragma once
#include "output/AACEnc.h"

#include <QObject>
#include <functional>
#include <memory>

// The live stream's sound: collects the 20 ms mix chunks into 1024-frame
// packets, encodes one packet per call, stamps it from the number of samples
// before the sound it carries and wraps it as an FLV audio tag body.
class CEncoderAAC : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRingFrames = 3072;
    static constexpr int kBytesPerFrame = 4; // stereo 16-bit

    explicit CEncoderAAC(QObject* parent = nullptr);

    // bitsPerSecond is the whole stream's rate. Resets ring and time stamps.
    bool InitEncoder(unsigned long sampleRate, unsigned channels, int bitsPerSecond);
    // The stream time (ms) of the first frame EncodeSample is given; 0 unless
    // set. A packet whose sound would start before the stream's 0 (the
    // encoder's priming, when the sound starts at 0) is not handed out.
    void setStartMs(double ms) { startMs = ms; }
    // Adds one chunk of PCM and encodes at most one packet. Returns the length
    // of the FLV tag body written to out, with its time stamp (ms) in *ts, or
    // 0 when no packet came out. The tick is not used.
    int EncodeSample(char* pcm, int bytes, unsigned long long tick, char* out, unsigned long long* ts);
    // The complete AAC sequence-header message (16 bytes: AAC LC, 44100 Hz,
    // stereo), whatever InitEncoder was given.
    int getInfoPacket(char* out);
    // At the end of a stream: the sound still in the ring and in the encoder
    // comes out as FLV tag bodies written to out, each handed to `frame` with
    // its time stamp, stamped on from the last packet. Nothing can be encoded
    // after it.
    void flush(char* out, const std::function<void(const char* body, int size, unsigned long long ts)>& frame);
    void stop();

private:
    // The time stamp (ms) of a packet whose sound starts `pts` frames into
    // the input; false for one before the stream's start.
    bool stampOf(int64_t pts, unsigned long long* ts) const;
    void write_to_ring(const char* pcm, int frames);
    // The next 1024 frames; a read never straddles the ring's end.
    char* ring_read();

    std::unique_ptr<AACEnc> encoder;
    char packet[AACEnc::kPacketCapacity];
    double msPerSample = 0;
    double startMs = 0;
    char ring[kRingFrames * kBytesPerFrame];
    int readIndex = 0;
    int writeIndex = 0;
    int pending = 0;
};
