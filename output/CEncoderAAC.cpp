#include "output/CEncoderAAC.h"
#include "output/EncoderLog.h"
#include "output/FlvPacker.h"

#include <algorithm>
#include <cstring>

CEncoderAAC::CEncoderAAC(QObject* parent) : QObject(parent), encoder(new AACEnc)
{
}

bool CEncoderAAC::InitEncoder(unsigned long sampleRate, unsigned channels, int bitsPerSecond)
{
    nsPerSample = 1e9 / double(sampleRate);
    carriedNs = 0;
    total = 0;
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
    const int n = encoder->encode(ring_read(), AACEnc::kFramesPerPacket, packet);
    if (n <= 0)
        return 0;

    *ts = nextStamp();

    int len = 0;
    flv_pack_audio(reinterpret_cast<const uint8_t*>(packet), n, reinterpret_cast<uint8_t*>(out), &len);
    return len;
}

unsigned long long CEncoderAAC::nextStamp()
{
    // Whole milliseconds per packet, with the remainder carried so that the
    // stamps follow 1024 / 44.1 ms without drift.
    const double packetNs = AACEnc::kFramesPerPacket * nsPerSample;
    unsigned long long step = static_cast<unsigned long long>(packetNs / 1e6);
    carriedNs += static_cast<unsigned long long>(packetNs - double(step) * 1e6);
    if (carriedNs > 1000000) {
        carriedNs -= 1000000;
        ++step;
    }
    total += step;
    return total;
}

void CEncoderAAC::flush(char* out, const std::function<void(const char* body, int size, unsigned long long ts)>& frame)
{
    // Whole packets first, then the short rest.
    while (pending >= AACEnc::kFramesPerPacket) {
        const int n = encoder->encode(ring_read(), AACEnc::kFramesPerPacket, packet);
        if (n > 0) {
            int len = 0;
            flv_pack_audio(reinterpret_cast<const uint8_t*>(packet), n, reinterpret_cast<uint8_t*>(out), &len);
            frame(out, len, nextStamp());
        }
    }
    // The rest never straddles the ring's end: reads are whole packets and
    // the ring holds a whole number of them.
    const char* rest = pending > 0 ? ring + readIndex * kBytesPerFrame : nullptr;
    encoder->flush(rest, pending, [&](AVPacket* pkt) {
        if (pkt->size <= 0 || pkt->size > AACEnc::kPacketCapacity)
            return;
        int len = 0;
        flv_pack_audio(pkt->data, pkt->size, reinterpret_cast<uint8_t*>(out), &len);
        frame(out, len, nextStamp());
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
