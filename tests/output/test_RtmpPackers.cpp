/*
 * Checks the RTMP send path by comparing its output byte for byte with expected sequences. AMF0
 * values come first, then the command bodies built from them, then FLV audio and video bodies, and
 * finally the chunker that wraps a body in headers and splits it at 512 bytes. The small helpers
 * build expected data independently of the writers under test. The raw writers fill a caller's
 * buffer from its start and report a byte count, so a buffer has to be compared before the next
 * call reuses it.
 */
#include "output/Amf0Writer.h"
#include "output/FlvPacker.h"
#include "output/RtmpChunker.h"
#include "output/RtmpMessages.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <vector>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Copies the first n bytes without a bounds check, so n must not exceed v.size().
QByteArray bytes(const std::vector<uint8_t>& v, int n)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), n);
}

// String marker 02, a 16-bit big-endian byte length, then the text: "live" gives 02 00 04 6C 69 76
// 65.
QByteArray amf0String(const char* s)
{
    QByteArray out;
    out.append('\x02');
    out.append(char(qstrlen(s) >> 8));
    out.append(char(qstrlen(s)));
    out.append(s);
    return out;
}

// Property names in an AMF0 object carry the length but no type marker, so the leading 02 is
// dropped.
QByteArray amf0Name(const char* s)
{
    return amf0String(s).mid(1);
}

// Neighbouring bytes differ, so a lost or inserted byte shows up in a comparison. Values wrap at
// 256: index 36 gives 253, index 37 gives 260 - 256 = 4.
QByteArray body(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(i * 7 + 1);
    return b;
}

QByteArray be24(int v)
{
    QByteArray out(3, '\0');
    out[0] = char(v >> 16);
    out[1] = char(v >> 8);
    out[2] = char(v);
    return out;
}

// A number is marker 00 followed by a big-endian IEEE double. End is an empty name (length 0)
// followed by the object end marker 09.
const QByteArray One = hex("00 3F F0 00 00 00 00 00 00");
const QByteArray Zero = hex("00 00 00 00 00 00 00 00 00");
const QByteArray End = hex("00 00 09");

}

TEST(Amf0Writer, WritesTheValueForms)
{
    std::vector<uint8_t> buf(64);
    EXPECT_EQ(amf0_add_string(buf.data(), "live"), 7);
    EXPECT_EQ(bytes(buf, 7), hex("02 00 04 6C 69 76 65"));
    EXPECT_EQ(amf0_add_token(buf.data(), "app"), 5);
    EXPECT_EQ(bytes(buf, 5), hex("00 03 61 70 70"));
    EXPECT_EQ(amf0_add_num(buf.data(), 1.0), 9);
    EXPECT_EQ(bytes(buf, 9), One);
    // 1920 is 1.875 * 2^10: the biased exponent 1033 is 0x409 and the fraction .875 is the nibble
    // E, hence 40 9E.
    EXPECT_EQ(amf0_add_num(buf.data(), 1920.0), 9);
    EXPECT_EQ(bytes(buf, 9), hex("00 40 9E 00 00 00 00 00 00"));
    EXPECT_EQ(amf0_start_array(buf.data(), 5), 5);
    EXPECT_EQ(bytes(buf, 5), hex("08 00 00 00 05"));
    EXPECT_EQ(amf0_end_array(buf.data()), 3);
    EXPECT_EQ(bytes(buf, 3), End);
    EXPECT_EQ(amf0_add_simple_string(buf.data(), "ab"), 3);
    EXPECT_EQ(bytes(buf, 3), hex("02 61 62"));
    EXPECT_EQ(amf0_add_to_array(buf.data(), "w", 2.0), 12);
    EXPECT_EQ(bytes(buf, 12), hex("00 01 77 00 40 00 00 00 00 00 00 00"));
    EXPECT_EQ(amf0_add_to_array(buf.data(), "c", "x"), 7);
    EXPECT_EQ(bytes(buf, 7), hex("00 01 63 02 00 01 78"));
}

TEST(Amf0Writer, CountsUtf8BytesAndRefusesLongTexts)
{
    std::vector<uint8_t> buf(70000);
    // The limit and the length field count UTF-8 bytes, not characters: three characters take 2 +
    // 1 + 2 = 5 bytes, after 3 bytes of marker and length.
    EXPECT_EQ(amf0_add_string(buf.data(), QString::fromUtf8("\xC3\xA9t\xC3\xA9")), 3 + 5);
    EXPECT_EQ(buf[2], 5);
    // 65535 is the largest value of the 16-bit length. One byte more returns -1, and a command
    // body containing such a string comes back empty instead of partial.
    EXPECT_TRUE(amf0_fits(QString(65535, 'a')));
    EXPECT_EQ(amf0_add_string(buf.data(), QString(65535, 'a')), 65538);
    EXPECT_FALSE(amf0_fits(QString(65536, 'a')));
    EXPECT_EQ(amf0_add_string(buf.data(), QString(65536, 'a')), -1);
    EXPECT_TRUE(rtmp_publish_body(QString(65536, 'k')).isEmpty());
}

TEST(RtmpMessages, CommandBodies)
{
    const QByteArray createStream = rtmp_create_stream_body();
    // 3 + 12 for the name, 9 for the transaction number, 1 for the null marker 05.
    EXPECT_EQ(createStream.size(), 25);
    EXPECT_EQ(createStream, amf0String("createStream") + One + hex("05"));

    const QByteArray deleteStream = rtmp_delete_stream_body();
    EXPECT_EQ(deleteStream.size(), 34);
    EXPECT_EQ(deleteStream, amf0String("deleteStream") + Zero + hex("05") + One);

    EXPECT_EQ(rtmp_publish_body("k3y"), amf0String("publish") + Zero + hex("05") + amf0String("k3y") + amf0String("live"));

    const QByteArray meta = rtmp_metadata_body(1920, 1080);
    EXPECT_EQ(meta, amf0String("@setDataFrame") + amf0String("onMetaData") + hex("08 00 00 00 05")
                        + amf0Name("width") + hex("00 40 9E 00 00 00 00 00 00")
                        + amf0Name("height") + hex("00 40 90 E0 00 00 00 00 00")
                        + amf0Name("videocodecid") + amf0String("avc1")
                        + amf0Name("audiocodecid") + amf0String("mp4a")
                        + amf0Name("encoder") + amf0String("Zentrovia") + End);
}

TEST(RtmpMessages, ConnectBodies)
{
    struct Case
    {
        const char* app;
        int size; // 0: the general form
    };
    // The short form is chosen by a case-sensitive look at the app name and still applies with a
    // query string attached; "live" alone is not enough. The query adds its 9 characters: 61 + 9 =
    // 70.
    const Case cases[] = {{"live2", 61}, {"live2?backup=1", 70}, {"Live2", 0}, {"LIVE2?backup=1", 0}, {"live", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        const QByteArray b = rtmp_connect_body(c.app, "a.example", 443);
        if (c.size) {
            EXPECT_EQ(b.size(), c.size);
            EXPECT_EQ(b, amf0String("connect") + One + hex("03") + amf0Name("app") + amf0String(c.app)
                             + amf0Name("objectEncoding") + Zero + End);
            continue;
        }
        const QByteArray url = QByteArray("rtmp://a.example:443/") + c.app;
        EXPECT_EQ(b, amf0String("connect") + One + hex("03") + amf0Name("objectEncoding") + Zero
                         + amf0Name("flashVer") + amf0String("FMLE/3.0 (compatible; FMSc/1.0)")
                         + amf0Name("app") + amf0String(c.app) + amf0Name("swfUrl") + amf0String(url.constData())
                         + amf0Name("tcUrl") + amf0String(url.constData()) + End);
    }
    EXPECT_EQ(rtmp_tc_url("host", 1935, "app"), "rtmp://host:1935/app");
}

TEST(RtmpMessages, HandshakeAndControlBytes)
{
    const QByteArray c0c1 = rtmp_handshake_c0c1();
    // Fatal on mismatch, because at(0) below needs a non-empty array. The size is one version byte
    // plus 1536 bytes.
    ASSERT_EQ(c0c1.size(), 1537);
    EXPECT_EQ(c0c1.at(0), 0x03);
    EXPECT_EQ(c0c1.mid(1), QByteArray(1536, '\0'));
    // The payload 00 00 02 00 announces 512, the size at which the chunker splits; the two must
    // stay equal or the receiver loses the chunk boundaries.
    EXPECT_EQ(rtmp_set_chunk_size_message(), hex("02 00 00 00 00 00 04 01 00 00 00 00 00 00 02 00"));
    EXPECT_EQ(rtmp_user_control_message(4, 1), hex("02 00 00 00 00 00 06 04 00 00 00 00 00 04 00 00 00 01"));
    EXPECT_EQ(rtmp_user_control_message(0, 1), hex("02 00 00 00 00 00 06 04 00 00 00 00 00 00 00 00 00 01"));
}

TEST(FlvPacker, AudioBodies)
{
    const uint8_t aac[] = {0x21, 0x10, 0x04};
    std::vector<uint8_t> out(64);
    int n = 0;
    flv_pack_audio(aac, 3, out.data(), &n);
    EXPECT_EQ(bytes(out, n), hex("AF 01 21 10 04"));
    flv_pack_aed(aac, 2, out.data(), &n);
    EXPECT_EQ(bytes(out, n), hex("AF 00 21 10"));

    const uint8_t asc[] = {0x12, 0x10}; // AAC LC, 44100 Hz, stereo
    // Unlike the two calls above, this one also writes the 12-byte chunk header. Its length field
    // is 4, covering AF 00 and the two config bytes.
    encode_aed(asc, 2, out.data(), &n);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(bytes(out, n), hex("06 00 00 00 00 00 04 08 01 00 00 00 AF 00 12 10"));
}

TEST(FlvPacker, VideoBodies)
{
    const uint8_t nal[] = {0x00, 0x00, 0x00, 0x02, 0x65, 0x88};
    std::vector<uint8_t> out(64);
    int n = 0;
    flv_pack_video(true, 0, nal, 6, out.data(), &n);
    EXPECT_EQ(bytes(out, n), hex("17 01 00 00 00 00 00 00 02 65 88"));
    flv_pack_video(false, 80, nal, 6, out.data(), &n);
    EXPECT_EQ(bytes(out, n), hex("27 01 00 00 50 00 00 00 02 65 88"));
    // The composition time is a signed 24-bit field: -40 becomes FF FF D8, and a value that is too
    // wide keeps just its low 24 bits.
    flv_pack_video(false, -40, nal, 6, out.data(), &n);
    EXPECT_EQ(bytes(out, 5), hex("27 01 FF FF D8"));
    flv_pack_video(false, 0x1234567, nal, 6, out.data(), &n);
    EXPECT_EQ(bytes(out, 5), hex("27 01 23 45 67"));
}

TEST(FlvPacker, AvcDecoderConfiguration)
{
    const uint8_t sps[] = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9};
    const uint8_t pps[] = {0x68, 0xEB, 0xE3};
    std::vector<uint8_t> ved(64), tag(64);
    int n = 0;
    create_ved(sps, 6, pps, 3, ved.data(), &n);
    EXPECT_EQ(n, 6 + 3 + 19);
    EXPECT_EQ(bytes(ved, n), hex("00 00 00 00 00 00 00 00 01 64 00 1F FF E1 00 06 67 64 00 1F AC D9 01 00 03 68 EB E3"));
    int m = 0;
    // The eight leading zero bytes of the input are replaced by the five-byte tag header 17 00 00
    // 00 00, so the result is 3 bytes shorter.
    flv_pack_ved(ved.data(), n, tag.data(), &m);
    EXPECT_EQ(m, n - 3);
    EXPECT_EQ(bytes(tag, m), hex("17 00 00 00 00 01 64 00 1F FF E1 00 06 67 64 00 1F AC D9 01 00 03 68 EB E3"));
}

TEST(RtmpChunker, ChunksAtTheChunkSize)
{
    struct Case
    {
        int len;
        int continuations;
    };
    // Continuations are (len - 1) / 512 for a non-empty body: 512 needs none, 513 needs one. An
    // exact multiple must not produce a trailing empty chunk.
    const Case cases[] = {{0, 0}, {1, 0}, {511, 0}, {512, 0}, {513, 1}, {1024, 1}, {1025, 2}, {1536, 2}, {5000, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        const QByteArray b = body(c.len);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b.constData());
        std::vector<uint8_t> out(size_t(c.len) + 64);
        int n = 0;
        rtmp_packet_8(p, c.len, 40, 9, out.data(), &n);
        ASSERT_EQ(n, 8 + c.len + c.continuations);
        EXPECT_EQ(n, rtmp_message_size(c.len, 1, 40));
        const QByteArray got = bytes(out, n);
        EXPECT_EQ(got.left(8), hex("46 00 00 28") + be24(c.len) + hex("09"));
        QByteArray expectBody;
        // Undoes the chunking: for 513 bytes it takes 512 from offset 8, expects C6 at 520 and
        // takes the last byte at 521.
        for (int off = 8, chunk = 0; off < n; ++chunk) {
            if (chunk > 0) {
                EXPECT_EQ(uint8_t(got.at(off)), 0xC6);
                ++off;
            }
            const int take = qMin(512, n - off);
            expectBody.append(got.mid(off, take));
            off += take;
        }
        EXPECT_EQ(expectBody, b);

        rtmp_packet_12(p, c.len, 0, 8, out.data(), &n);
        EXPECT_EQ(n, 12 + c.len + c.continuations);
        EXPECT_EQ(bytes(out, 8), hex("06 00 00 00") + be24(c.len) + hex("08"));
        // The message stream id is little-endian, unlike the other header fields.
        EXPECT_EQ(bytes(out, 12).mid(8), hex("01 00 00 00"));
    }
}

TEST(RtmpChunker, ExtendedTimestampsAlsoInContinuationChunks)
{
    const QByteArray b = body(1100);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.constData());
    std::vector<uint8_t> out(2000);
    int n = 0;

    // Just below: the 24-bit field holds it.
    rtmp_packet_12(p, 10, 0xFFFFFE, 9, out.data(), &n);
    EXPECT_EQ(n, 22);
    EXPECT_EQ(bytes(out, 4), hex("06 FF FF FE"));

    // 4 h 39 min 37.215 s and later: 0xFFFFFF and the 32-bit value after the
    // header and after each type-3 byte.
    const uint32_t ts = 0x01000010;
    rtmp_packet_12(p, 1100, ts, 9, out.data(), &n);
    // 1100 splits into 512 + 512 + 76, so two continuations each add a C6 byte and four timestamp
    // bytes, 1126 in total.
    ASSERT_EQ(n, 12 + 4 + 1100 + 2 * (1 + 4));
    EXPECT_EQ(rtmp_message_size(1100, 0, ts), n);
    QByteArray got = bytes(out, n);
    EXPECT_EQ(got.left(16), hex("06 FF FF FF 00 04 4C 09 01 00 00 00 01 00 00 10"));
    EXPECT_EQ(got.mid(16, 512), b.left(512));
    EXPECT_EQ(got.mid(528, 5), hex("C6 01 00 00 10"));
    EXPECT_EQ(got.mid(533, 512), b.mid(512, 512));
    EXPECT_EQ(got.mid(1045, 5), hex("C6 01 00 00 10"));
    EXPECT_EQ(got.mid(1050), b.mid(1024));

    // 0xFFFFFF fits in 24 bits but is itself the escape value, so it must already use the extended
    // field.
    rtmp_packet_8(p, 600, 0xFFFFFF, 8, out.data(), &n);
    got = bytes(out, n);
    ASSERT_EQ(n, 8 + 4 + 600 + 5);
    EXPECT_EQ(got.left(12), hex("46 FF FF FF 00 02 58 08 00 FF FF FF"));
    EXPECT_EQ(got.mid(524, 5), hex("C6 00 FF FF FF"));

    // Absolute time stamps are RTMP's 32 bits.
    rtmp_packet_12(p, 1, (quint64(1) << 32) + 5, 8, out.data(), &n);
    EXPECT_EQ(bytes(out, 4), hex("06 00 00 05"));
}

TEST(RtmpChunker, NegativeDeltaIsSentAsZero)
{
    const uint8_t b[] = {0xAF, 0x01, 0x00};
    std::vector<uint8_t> out(64);
    int n = 0;
    // The delta field is unsigned, so wrapping -25 would read as a jump of over four hours;
    // composition times, by contrast, keep their sign.
    rtmp_packet_8(b, 3, -25, 8, out.data(), &n);
    EXPECT_EQ(bytes(out, n), hex("46 00 00 00 00 00 03 08 AF 01 00"));
}

TEST(RtmpChunker, CommandsOnTheirChunkStreams)
{
    const QByteArray cs = rtmp_create_stream_body();
    // Chunk stream 3 with message stream 0 here, chunk stream 8 with message stream 1 for publish.
    // The length 0x19 is the 25-byte body, and 0x14 is message type 20.
    const QByteArray m = rtmp_message(3, 0, 0, reinterpret_cast<const uint8_t*>(cs.constData()), cs.size(), 20, 0);
    EXPECT_EQ(m, hex("03 00 00 00 00 00 19 14 00 00 00 00") + cs);
    const QByteArray pub = rtmp_publish_body("k");
    const QByteArray p = rtmp_message(8, 0, 0, reinterpret_cast<const uint8_t*>(pub.constData()), pub.size(), 20, 1);
    EXPECT_EQ(p.left(12), hex("08 00 00 00 00 00") + QByteArray(1, char(pub.size())) + hex("14 01 00 00 00"));
}
