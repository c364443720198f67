#include "output/CEncoderAAC.h"
#include "output/EncoderLog.h"
#include "output/FlvPacker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CEncoderAAC::CEncoderAAC(QObject* parent) : QObject(parent), encoder(new AACEnc)
{
}

bool CEncoderAAC::InitEncoder(unsigned long sampleRate, unsigned channels, int bitsPerSecond)
{
    msPerSample = 1e3 / double(sampleRate);
    startMs = 0;
    readIndex = writeIndex = pending = 0;
    return encoder->init(channels, bitsPerSecond);
}

void CEncoderAAC::write_to_ring(const char* pcm, int frames)
{
    const int room = kRingFrames - pending;
    if (frames > room) {
        // More than the ring holds in one call: keep what fits rather than
        // write over sound that is not encoded yet.
        enc_debug(QStringLiteral("AAC RING FULL: %1 frames dropped").arg(frames - room));
        frames = room;
    }
    const int first = std::min(frames, kRingFrames - writeIndex);
    memcpy(ring + writeIndex * kBytesPerFrame, pcm, size_t(first) * kBytesPerFrame);
    memcpy(ring, pcm + first * kBytesPerFrame, size_t(frames - first) * kBytesPerFrame);
    writeIndex = (writeIndex + frames) % kRingFrames;
    pending += frames;
}

char* CEncoderAAC::ring_read()
{
    char* block = ring + readIndex * kBytesPerFrame;
    readIndex = (readIndex + AACEnc::kFramesPerPacket) % kRingFrames;
    pending -= AACEnc::kFramesPerPacket;
    return block;
}

int CEncoderAAC::EncodeSample(char* pcm, int bytes, unsigned long long tick, char* out, unsigned long long* ts)
{
    Q_UNUSED(tick);
    write_to_ring(pcm, bytes / kBytesPerFrame);
    if (pending < AACEnc::kFramesPerPacket)
        return 0;
    int64_t pts = 0;
    const int n = encoder->encode(ring_read(), AACEnc::kFramesPerPacket, packet, &pts);
    if (n <= 0 || !stampOf(pts, ts))
        return 0;

    int len = 0;
    flv_pack_audio(reinterpret_cast<const uint8_t*>(packet), n, reinterpret_cast<uint8_t*>(out), &len);
    return len;
}

bool CEncoderAAC::stampOf(int64_t pts, unsigned long long* ts) const
{
    // By the encoder's own count: its first packet is priming, ahead of the
    // input, so a stamp by packets handed out would put the sound late.
    const long long ms = std::llround(startMs + double(pts) * msPerSample);
    if (ms < 0)
        return false;
    *ts = static_cast<unsigned long long>(ms);
    return true;
}

void CEncoderAAC::flush(char* out, const std::function<void(const char* body, int size, unsigned long long ts)>& frame)
{
    // Whole packets first, then the short rest.
    while (pending >= AACEnc::kFramesPerPacket) {
        int64_t pts = 0;
        unsigned long long ts = 0;
        const int n = encoder->encode(ring_read(), AACEnc::kFramesPerPacket, packet, &pts);
        if (n > 0 && stampOf(pts, &ts)) {
            int len = 0;
            flv_pack_audio(reinterpret_cast<const uint8_t*>(packet), n, reinterpret_cast<uint8_t*>(out), &len);
            frame(out, len, ts);
        }
    }
    // The rest never straddles the ring's end: reads are whole packets and
    // the ring holds a whole number of them.
    const char* rest = pending > 0 ? ring + readIndex * kBytesPerFrame : nullptr;
    encoder->flush(rest, pending, [&](AVPacket* pkt) {
        unsigned long long ts = 0;
        if (pkt->size <= 0 || pkt->size > AACEnc::kPacketCapacity || !stampOf(pkt->pts, &ts))
            return;
        int len = 0;
        flv_pack_audio(pkt->data, pkt->size, reinterpret_cast<uint8_t*>(out), &len);
        frame(out, len, ts);
    });
    pending = 0;
}

int CEncoderAAC::getInfoPacket(char* out)
{
    // AAC LC, 44100 Hz, 2 channels.
    static const uint8_t config[2] = {0x12, 0x10};
    int len = 0;
    encode_aed(config, 2, reinterpret_cast<uint8_t*>(out), &len);
    return len;
}

void CEncoderAAC::stop()
{
    enc_debug("EncoderAAC stop");
    encoder->stop();
}
