// AAC encoder: the sequence-header message, the packet time stamps, and
// packets that decode back to the tone that went in at the rate asked for.
#include "output/CEncoderAAC.h"
#include "tests/support/AVDecoder.h"
#include "tests/support/ToneTools.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <vector>

namespace {

constexpr int kChunk = 882; // the engine's 20 ms mix chunk

struct Packet
{
    unsigned long long ts;
    QByteArray body;
};

// Runs `frames` frames of `pcm` through the encoder in chunks of `chunk`.
std::vector<Packet> encode(CEncoderAAC& enc, const std::vector<int16_t>& pcm, int chunk = kChunk)
{
    std::vector<Packet> out;
    std::vector<char> buf(3 * 1024 * 1024);
    const int frames = int(pcm.size() / 2);
    for (int at = 0; at + chunk <= frames; at += chunk) {
        unsigned long long ts = 0;
        auto* p = reinterpret_cast<char*>(const_cast<int16_t*>(pcm.data() + 2 * at));
        const int n = enc.EncodeSample(p, chunk * 4, 0, buf.data(), &ts);
        if (n > 0)
            out.push_back({ts, QByteArray(buf.data(), n)});
    }
    return out;
}

std::vector<int16_t> decode(const std::vector<Packet>& packets, const std::vector<uint8_t>& config)
{
    AVDecoder dec;
    EXPECT_TRUE(dec.open(AV_CODEC_ID_AAC, config));
    std::vector<int16_t> pcm;
    auto take = [&](const AVFrame* f) {
        ASSERT_EQ(f->format, AV_SAMPLE_FMT_FLTP);
        ASSERT_EQ(f->ch_layout.nb_channels, 2);
        ASSERT_EQ(f->sample_rate, 44100);
        for (int i = 0; i < f->nb_samples; ++i)
            for (int c = 0; c < 2; ++c) {
                const float s = reinterpret_cast<const float*>(f->data[c])[i];
                pcm.push_back(int16_t(std::lround(std::max(-1.0f, std::min(1.0f, s)) * 32767)));
            }
    };
    for (const Packet& p : packets)
        EXPECT_TRUE(dec.decode(reinterpret_cast<const uint8_t*>(p.body.constData()) + 2, p.body.size() - 2,
                               int64_t(p.ts), take));
    EXPECT_TRUE(dec.flush(take));
    return pcm;
}

// Deterministic wide-band sound, hard to compress, for the bit-rate check.
std::vector<int16_t> noise(int frames)
{
    std::vector<int16_t> out(size_t(frames) * 2);
    uint32_t x = 12345;
    for (auto& s : out) {
        x = x * 1664525u + 1013904223u;
        s = int16_t(int32_t(x >> 16) - 32768) / 4;
    }
    return out;
}

}

TEST(EncoderAAC, InfoPacketIsTheFixedSequenceHeader)
{
    // The header does not follow what the encoder is set up with.
    for (unsigned long rate : {44100ul, 48000ul}) {
        CEncoderAAC enc;
        enc.InitEncoder(rate, 2, 96000);
        char out[64] = {0};
        ASSERT_EQ(enc.getInfoPacket(out), 16);
        EXPECT_EQ(QByteArray(out, 16), QByteArray::fromHex("06000000000004080100000" "0AF001210"));
        enc.stop();
    }
}

// Each packet is stamped with where its sound starts in the input: the
// encoder's priming packet, ahead of the input, is not handed out, and the
// first packet carrying the input's first frame is stamped 0.
TEST(EncoderAAC, ChunksBecomePacketsWithSampleCountedTimeStamps)
{
    CEncoderAAC enc;
    ASSERT_TRUE(enc.InitEncoder(44100, 2, 128000));
    const int seconds = 3;
    const std::vector<int16_t> tone = ToneTools::sine(1000, 8000, 44100 * seconds);
    std::vector<char> buf(3 * 1024 * 1024);
    unsigned long long ts = 0;
    // 882 pending after the first chunk: nothing yet.
    EXPECT_EQ(enc.EncodeSample(reinterpret_cast<char*>(const_cast<int16_t*>(tone.data())), kChunk * 4, 0,
                               buf.data(), &ts), 0);
    enc.stop();

    CEncoderAAC enc2;
    ASSERT_TRUE(enc2.InitEncoder(44100, 2, 128000));
    const auto packets = encode(enc2, tone);
    // 150 chunks carry 129 whole packets; the encoder keeps one back as its
    // delay, and the priming packet is left out.
    ASSERT_GE(packets.size(), 125u);
    const unsigned long long first[] = {0, 23, 46, 70, 93};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(packets[i].ts, first[i]) << i;
    for (size_t i = 0; i < packets.size(); ++i) {
        const double exact = double(i) * 1024 * 1000 / 44100;
        EXPECT_LE(std::fabs(double(packets[i].ts) - exact), 0.5) << i;
        ASSERT_GE(packets[i].body.size(), 3);
        EXPECT_EQ(uint8_t(packets[i].body[0]), 0xAF);
        EXPECT_EQ(uint8_t(packets[i].body[1]), 0x01);
    }
    enc2.stop();
}

TEST(EncoderAAC, DecodesBackToTheToneWithTheHeadersConfig)
{
    CEncoderAAC enc;
    ASSERT_TRUE(enc.InitEncoder(44100, 2, 128000));
    const double hz = 1000, amplitude = 10000;
    const auto packets = encode(enc, ToneTools::sine(hz, amplitude, 44100 * 2));
    enc.stop();
    char header[16];
    enc.getInfoPacket(header);
    const std::vector<uint8_t> config(header + 14, header + 16);
    const std::vector<int16_t> pcm = decode(packets, config);
    const int frames = int(pcm.size() / 2);
    ASSERT_GT(frames, 44100);
    // Leave out the encoder's start-up delay.
    const int16_t* steady = pcm.data() + 2 * 4096;
    const int n = frames - 4096;
    EXPECT_NEAR(ToneTools::dominantFrequency(steady, n, 200, 5000, 5), hz, 5);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(ToneTools::toneAmplitude(steady, n, hz, ch), amplitude, amplitude * 0.05) << ch;
}

TEST(EncoderAAC, BitRateIsTheWholeStreamsRate)
{
    for (int bps : {64000, 128000}) {
        CEncoderAAC enc;
        ASSERT_TRUE(enc.InitEncoder(44100, 2, bps));
        const auto packets = encode(enc, noise(44100 * 4));
        enc.stop();
        ASSERT_FALSE(packets.empty());
        double bytes = 0;
        for (const Packet& p : packets)
            bytes += p.body.size() - 2;
        const double rate = bytes * 8 / (packets.size() * 1024.0 / 44100);
        EXPECT_GT(rate, bps * 0.8) << bps;
        EXPECT_LT(rate, bps * 1.2) << bps;
    }
}

TEST(EncoderAAC, OversizedChunkKeepsWhatTheRingHolds)
{
    CEncoderAAC enc;
    ASSERT_TRUE(enc.InitEncoder(44100, 2, 128000));
    // One call larger than the 3072-frame ring, then ordinary chunks.
    const auto packets = encode(enc, ToneTools::sine(440, 5000, 5000 * 4), 5000);
    EXPECT_EQ(packets.size(), 2u) << "one packet per call at most, after the encoder's delay and priming";
    const auto more = encode(enc, ToneTools::sine(440, 5000, kChunk * 20));
    EXPECT_FALSE(more.empty());
    enc.stop();
}
