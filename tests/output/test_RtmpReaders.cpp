// How the publisher reads what a server sends: AMF0 values and RTMP chunks,
// with well-formed input in every shape servers use and with input that is
// truncated, contradictory or built to exhaust memory.
#include "output/Amf0Reader.h"
#include "output/RtmpChunkReader.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Value = Amf0Reader::Value;
using Message = RtmpChunkReader::Message;

// Takes the bytes as hex digits, so a test can spell out a body that contains zero bytes; a plain
// C string would end at the first of them.
QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}

// Builds an AMF0 string: marker 0x02, a 16-bit big-endian length, then the bytes. "abc" becomes 02
// 00 03 61 62 63. Only the low 16 bits of the length are written, so the text must stay below
// 65536 bytes.
QByteArray str(const QByteArray& s)
{
    QByteArray out(1, 0x02);
    out.append(char(s.size() >> 8)).append(char(s.size()));
    return out + s;
}

// Builds an AMF0 number: marker 0x00, then the double in big-endian order, so 1 becomes 00 3F F0
// and six zero bytes. The zero fill also supplies the marker, which is why the value goes in at
// offset 1.
QByteArray num(double v)
{
    QByteArray out(9, 0);
    quint64 bits;
    // The bits are copied into an integer because the byte swap has to work on the double's
    // representation, not on its converted value.
    memcpy(&bits, &v, 8);
    qToBigEndian(bits, out.data() + 1);
    return out;
}

// A property name has a length but no 0x02 marker, so str() cannot be used for it. With an empty
// value only the name is written and whatever is appended next becomes the value; the nesting
// tests rely on that.
QByteArray prop(const QByteArray& name, const QByteArray& value)
{
    QByteArray out;
    out.append(char(name.size() >> 8)).append(char(name.size()));
    return out + name + value;
}

// An object ends with an empty name (length 0) followed by marker 0x09.
const QByteArray End = hex("000009");

// A message as a server chunks it: a type-0 header with ts, then type-3
// headers every chunkSize bytes (with the extended time stamp again when
// the first header had one).
QByteArray message(quint8 csid, quint32 ts, quint8 type, quint32 streamId, const QByteArray& body, int chunkSize)
{
    // 0xFFFFFF in the 24-bit field announces the extended time stamp, so a time of exactly
    // 0xFFFFFF needs the extension too.
    const bool ext = ts >= 0xFFFFFF;
    QByteArray out;
    // The top two bits hold the header type, here 0, and the low six the chunk stream. csid must
    // therefore lie in 2 to 63, since 0 and 1 announce longer forms. Without the extension the
    // header is 12 bytes: 1 + 3 time, 3 length, 1 type, 4 stream id. The tests below cut messages
    // by that number.
    out.append(char(csid));
    const quint32 field = ext ? 0xFFFFFF : ts;
    out.append(char(field >> 16)).append(char(field >> 8)).append(char(field));
    out.append(char(body.size() >> 16)).append(char(body.size() >> 8)).append(char(body.size()));
    out.append(char(type));
    char sid[4];
    // The message stream id is the one little-endian field of the header.
    qToLittleEndian(streamId, sid);
    out.append(sid, 4);
    char extended[4];
    qToBigEndian(ts, extended);
    if (ext)
        out.append(extended, 4);
    // A 300-byte body at chunk size 128 goes out as 128, 128 and 44 bytes with one type-3 byte
    // before the second and third, 314 bytes in all with a 12-byte header. An empty body leaves
    // the header alone.
    for (int off = 0; off < body.size(); off += chunkSize) {
        if (off > 0) {
            out.append(char(0xC0 | csid));
            if (ext)
                out.append(extended, 4);
        }
        out.append(body.mid(off, chunkSize));
    }
    return out;
}

// Set Chunk Size is message type 1 on chunk stream 2, with the size as four big-endian bytes.
// Messages appended after it must be framed with the new size if the reader accepts it, and with
// the old one if not.
QByteArray chunkSizeMessage(quint32 size)
{
    char v[4];
    qToBigEndian(size, v);
    return message(2, 0, 1, 0, QByteArray(v, 4), 128);
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (char& c : out)
        c = char(g.bounded(256));
    return out;
}

// With piece at 0 all bytes go in with one call; otherwise they are fed piece by piece, the last
// one shorter, and the reader must carry half-read headers and bodies from call to call. The
// caller owns the reader and can go on feeding it afterwards.
std::vector<Message> readAll(RtmpChunkReader& reader, const QByteArray& bytes, int piece = 0)
{
    std::vector<Message> out;
    if (piece <= 0) {
        reader.feed(bytes.constData(), bytes.size(), &out);
        return out;
    }
    for (int i = 0; i < bytes.size(); i += piece)
        reader.feed(bytes.constData() + i, qMin(piece, bytes.size() - i), &out);
    return out;
}

}

// ---- AMF0 ----------------------------------------------------------------------

TEST(Amf0Reader, ReadsTheRepliesServersSend)
{
    // nginx's answer to connect.
    const QByteArray body = str("_result") + num(1) + QByteArray(1, 0x03) + prop("fmsVer", str("FMS/3,0,1,123"))
                            + prop("capabilities", num(31)) + End + QByteArray(1, 0x03)
                            + prop("level", str("status")) + prop("code", str("NetConnection.Connect.Success"))
                            + prop("description", str("Connection succeeded.")) + prop("objectEncoding", num(0))
                            + End;
    std::vector<Value> v;
    ASSERT_TRUE(Amf0Reader::readAll(body, &v));
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].text, "_result");
    EXPECT_EQ(v[1].number, 1.0);
    EXPECT_EQ(v[2].stringProperty("fmsVer"), "FMS/3,0,1,123");
    EXPECT_EQ(v[3].stringProperty("code"), "NetConnection.Connect.Success");
    ASSERT_NE(v[3].property("objectEncoding"), nullptr);
    EXPECT_TRUE(v[3].property("objectEncoding")->isNumber());
    EXPECT_EQ(v[3].property("missing"), nullptr);
    EXPECT_EQ(v[3].stringProperty("objectEncoding"), ""); // a number, not a string
}

TEST(Amf0Reader, ReadsEveryValueKind)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
        Value::Type type;
    };
    // Several wire kinds share one result type: XML is read as a string, a reference or an
    // unsupported marker as Undefined, ECMA arrays and typed objects as Object. The date reuses
    // num() without its marker byte, leaving the eight bytes of the double, and adds a two-byte
    // time zone.
    const std::vector<Case> cases = {
        {"number", num(2.5), Value::Number},
        {"boolean", hex("0101"), Value::Boolean},
        {"string", str("abc"), Value::String},
        {"long string", hex("0C00000003") + "abc", Value::String},
        {"XML document", hex("0F00000002") + "<a", Value::String},
        {"null", hex("05"), Value::Null},
        {"undefined", hex("06"), Value::Undefined},
        {"unsupported", hex("0D"), Value::Undefined},
        {"reference", hex("070001"), Value::Undefined},
        {"date", hex("0B") + num(1e12).mid(1) + hex("0000"), Value::Date},
        {"ECMA array", hex("0800000001") + prop("a", num(1)) + End, Value::Object},
        {"typed object", hex("10") + hex("0003") + "Cls" + prop("a", str("b")) + End, Value::Object},
        {"strict array", hex("0A00000002") + num(1) + str("x"), Value::Array},
        {"empty object", hex("03") + End, Value::Object},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Value> v;
        ASSERT_TRUE(Amf0Reader::readAll(c.bytes, &v));
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].type, c.type);
    }
    // Values in a row show that each one consumes exactly its own bytes. A strict array has no end
    // marker, so its count of 2 alone decides that the boolean after it belongs to the top level.
    std::vector<Value> v;
    ASSERT_TRUE(Amf0Reader::readAll(hex("0A00000002") + num(1) + str("x") + hex("0101") + hex("0C00000003") + "abc", &v));
    ASSERT_EQ(v.size(), 3u);
    ASSERT_EQ(v[0].items.size(), 2u);
    EXPECT_EQ(v[0].items[1].text, "x");
    // A boolean's value is read from number, true being 1.
    EXPECT_EQ(v[1].number, 1.0);
    EXPECT_EQ(v[2].text, "abc");
}

TEST(Amf0Reader, RefusesMalformedAndOverLimitBodies)
{
    // The ends match the openings, so depth is the only thing wrong with this body. The loops run
    // kMaxDepth + 2 times; the body at the end of the test, with exactly kMaxDepth objects, must
    // pass.
    QByteArray deep;
    for (int i = 0; i <= Amf0Reader::kMaxDepth + 1; ++i)
        deep += hex("03") + prop("a", QByteArray());
    deep += num(1);
    for (int i = 0; i <= Amf0Reader::kMaxDepth + 1; ++i)
        deep += End;
    // The count is patched in over the four zero bytes and that many nulls really follow, so the
    // refusal comes from the limit and not from missing data.
    QByteArray many = hex("0A") + QByteArray(4, 0);
    qToBigEndian(quint32(Amf0Reader::kMaxValues + 1), many.data() + 1);
    many += QByteArray(Amf0Reader::kMaxValues + 1, 0x05);

    struct Case
    {
        const char* what;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"number cut short", num(1).left(5)},
        {"string length past the end", hex("02FFFF") + "abc"},
        {"long string length past the end", hex("0CFFFFFFFF") + "abc"},
        {"object without its end", hex("03") + prop("a", num(1))},
        {"property name past the end", hex("030010") + "ab"},
        {"object end at the top", End},
        {"strict array of 4 billion", hex("0AFFFFFFFF") + num(1)},
        {"reserved marker 0x04", hex("04")},
        {"reserved marker 0x0E", hex("0E")},
        {"AMF3 switch", hex("1101")},
        {"unknown marker", hex("42")},
        {"nested too deep", deep},
        {"too many values", many},
        {"a good value, then a bad one", str("onStatus") + hex("0101") + hex("02FF")},
    };
    // Only the return value is checked. The last case begins with two good values, and one bad
    // value after them still fails the whole body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Value> v;
        EXPECT_FALSE(Amf0Reader::readAll(c.bytes, &v));
    }
    // Just inside the limits.
    QByteArray nested;
    for (int i = 0; i < Amf0Reader::kMaxDepth; ++i)
        nested += hex("03") + prop("a", QByteArray());
    nested += num(1);
    for (int i = 0; i < Amf0Reader::kMaxDepth; ++i)
        nested += End;
    std::vector<Value> v;
    EXPECT_TRUE(Amf0Reader::readAll(nested, &v));
}

TEST(Amf0Reader, RandomBytesNeverCrashOrHang)
{
    for (quint32 seed = 1; seed <= 200; ++seed) {
        std::vector<Value> v;
        // Either answer is fine for random input, so the result is ignored; the test passes by
        // returning.
        Amf0Reader::readAll(randomBytes(4096, seed), &v);
    }
}

// ---- chunks ----------------------------------------------------------------------

TEST(RtmpChunkReader, ReassemblesMessagesWithTheServersChunkSize)
{
    const QByteArray big = randomBytes(5000, 7);
    // 11 bytes of string and 9 of number fit in one chunk at either size, while the 5000-byte body
    // takes 40 chunks at 128 and 2 at 4096.
    const QByteArray small = str("onStatus") + num(0);
    // 128-byte chunks first, then the server's own 4096.
    const QByteArray wire = message(3, 0, 20, 0, small, 128) + message(5, 10, 18, 1, big, 128)
                            + chunkSizeMessage(4096) + message(5, 20, 18, 1, big, 4096)
                            + message(3, 0, 20, 0, small, 4096);
    // 0 feeds everything at once; a piece of 1 splits each header and body at every possible
    // place.
    for (const int piece : {0, 1, 7, 128, 1000}) {
        SCOPED_TRACE(piece);
        RtmpChunkReader reader;
        const std::vector<Message> m = readAll(reader, wire, piece);
        ASSERT_EQ(m.size(), 4u); // the chunk size is applied, not handed out
        EXPECT_EQ(m[0].body, small);
        EXPECT_EQ(m[0].type, 20);
        EXPECT_EQ(m[0].chunkStream, 3u);
        EXPECT_EQ(m[1].body, big);
        EXPECT_EQ(m[1].streamId, 1u);
        EXPECT_EQ(m[1].timestamp, 10u);
        EXPECT_EQ(m[2].body, big);
        EXPECT_EQ(m[3].body, small);
        EXPECT_EQ(reader.chunkSize(), 4096u);
        EXPECT_EQ(reader.invalidBytes(), 0);
        EXPECT_EQ(reader.pendingHeaderBytes(), 0);
    }
}

TEST(RtmpChunkReader, FollowsCompressedHeadersInterleavingAndExtendedTimeStamps)
{
    const QByteArray a = randomBytes(300, 1), b = randomBytes(200, 2);
    QByteArray wire;
    // Two messages on two chunk streams, their chunks interleaved.
    const QByteArray ma = message(4, 100, 8, 1, a, 128), mb = message(6, 200, 9, 1, b, 128);
    // Message a is cut into 140, 129 and 45 bytes, b into 140 and 73, where a continuation chunk
    // counts its type-3 byte. The order a, b, a, b, a completes b first.
    wire += ma.left(12 + 128) + mb.left(12 + 128) + ma.mid(12 + 128, 129) + mb.mid(12 + 128) + ma.mid(12 + 128 + 129);
    // Type 1 (new length and type, delta 40), type 2 (delta 5), type 3 (same again).
    wire += hex("46000028000003" "08") + "xyz";
    // Chunk stream 6 last carried b at 200, so type 1 gives 240, this header 245, and the type 3
    // after it repeats the delta of 5 for 250. Length, type and stream id are inherited.
    wire += hex("86000005") + "uvw";
    wire += hex("C6") + "rst";
    // An extended time stamp, also on its continuation chunk.
    const QByteArray c = randomBytes(200, 3);
    wire += message(7, 0x12345678, 9, 1, c, 128);

    RtmpChunkReader reader;
    const std::vector<Message> m = readAll(reader, wire, 3);
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0].body, b); // completed first
    EXPECT_EQ(m[1].body, a);
    EXPECT_EQ(m[1].timestamp, 100u);
    EXPECT_EQ(m[2].body, "xyz");
    EXPECT_EQ(m[2].timestamp, 240u);
    EXPECT_EQ(m[2].type, 8);
    EXPECT_EQ(m[2].streamId, 1u);
    EXPECT_EQ(m[3].body, "uvw");
    EXPECT_EQ(m[3].timestamp, 245u);
    EXPECT_EQ(m[4].body, "rst");
    EXPECT_EQ(m[4].timestamp, 250u);
    EXPECT_EQ(m[5].body, c);
    EXPECT_EQ(m[5].timestamp, 0x12345678u);
    EXPECT_EQ(reader.invalidBytes(), 0);
}

TEST(RtmpChunkReader, ChunkSizesAServerMustNotSetAreIgnored)
{
    const QByteArray body = randomBytes(300, 4);
    struct Case
    {
        const char* what;
        quint32 size;
        quint32 after;
        bool counted;
    };
    // The field after is the chunk size the reader must hold afterwards, and counted says whether
    // the message adds to invalidBytes().
    for (const Case c : {Case{"zero", 0, 128, true}, Case{"top bit set", 0x80000000u, 128, true},
                         Case{"2^31-1", 0x7FFFFFFF, 0x7FFFFFFF, false}, Case{"one", 1, 1, false}}) {
        SCOPED_TRACE(c.what);
        RtmpChunkReader reader;
        // The body is framed by the size expected to be in force, so it only comes back intact if
        // the reader uses that size too. The cap changes nothing for 300 bytes, which fit in one
        // chunk either way.
        const int chunk = int(qMin<quint32>(c.after, 1 << 20));
        const std::vector<Message> m = readAll(reader, chunkSizeMessage(c.size) + message(3, 0, 20, 0, body, chunk));
        EXPECT_EQ(reader.chunkSize(), c.after);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].body, body);
        EXPECT_EQ(reader.invalidBytes() > 0, c.counted);
    }
    // With the largest chunk size, a message of the largest length comes in one chunk.
    RtmpChunkReader reader;
    const QByteArray huge = randomBytes(RtmpChunkReader::kMaxMessageSize, 5);
    const std::vector<Message> m = readAll(reader, chunkSizeMessage(0x7FFFFFFF) + message(3, 0, 18, 0, huge, 1 << 30), 65536);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].body, huge);
}

TEST(RtmpChunkReader, WhatCannotBeAChunkIsSkippedAndCounted)
{
    const QByteArray good = message(3, 0, 20, 0, str("onStatus"), 128);
    struct Case
    {
        const char* what;
        QByteArray bytes;
        qint64 invalidAtLeast;
    };
    // 0xC9 is a type-3 header on chunk stream 9 and 0x4A a type-1 header on 10. Both need values
    // from an earlier header there, and a fresh reader has none.
    const std::vector<Case> cases = {
        // A continuation on a chunk stream that never had a header.
        {"type 3 on an unknown chunk stream", hex("C9") + good, 1},
        {"type 1 on an unknown chunk stream", hex("4A000000000003" "14") + good, 1},
        // 16 MB announced: never waited for, never allocated.
        {"a 16 MB message", hex("03000000FFFFFF1400000000"), 1},
        {"one byte over the largest message", hex("03000000100001" "1400000000"), 1},
        {"a Set Chunk Size of two bytes", message(2, 0, 1, 0, hex("0100"), 128) + good, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RtmpChunkReader reader;
        const std::vector<Message> m = readAll(reader, c.bytes, 5);
        EXPECT_GE(reader.invalidBytes(), c.invalidAtLeast);
        for (const Message& msg : m)
            EXPECT_LE(msg.body.size(), RtmpChunkReader::kMaxMessageSize);
        // The longest chunk header has 18 bytes: 3 basic, 11 message header and 4 extended time
        // stamp. More than that held back would mean the reader hoards input it cannot parse.
        EXPECT_LE(reader.pendingHeaderBytes(), 18);
    }
    // The largest message that is allowed is read.
    RtmpChunkReader reader;
    const QByteArray max = randomBytes(RtmpChunkReader::kMaxMessageSize, 6);
    EXPECT_EQ(readAll(reader, message(3, 0, 18, 0, max, 128)).size(), 1u);
    EXPECT_EQ(reader.invalidBytes(), 0);
}

TEST(RtmpChunkReader, HalfReadMessagesAreBoundedAndCanBeAborted)
{
    // Eight chunk streams with half a message each are allowed; a ninth is not.
    RtmpChunkReader reader;
    QByteArray wire;
    // Each message is cut after its 12-byte header and first 128 body bytes, so all these chunk
    // streams stay open in the reader, which the next feed then finds full.
    for (quint8 cs = 3; cs < 3 + RtmpChunkReader::kMaxOpenStreams; ++cs)
        wire += message(cs, 0, 18, 0, randomBytes(RtmpChunkReader::kMaxMessageSize, cs), 128).left(12 + 128);
    std::vector<Message> m = readAll(reader, wire);
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(reader.invalidBytes(), 0);
    m = readAll(reader, message(40, 0, 18, 0, randomBytes(1000, 9), 128).left(12 + 128));
    EXPECT_GT(reader.invalidBytes(), 0);

    // Abort drops the half-read message of its chunk stream; the stream is
    // then free for a new one.
    RtmpChunkReader fresh;
    const QByteArray partial = message(3, 0, 20, 0, randomBytes(300, 10), 128).left(12 + 128);
    // Abort is message type 2, and its four-byte body names the chunk stream to drop, here 3, not
    // the one it travels on.
    const QByteArray abort = message(2, 0, 2, 0, hex("00000003"), 128);
    const QByteArray next = message(3, 0, 20, 0, str("onStatus"), 128);
    m = readAll(fresh, partial + abort + next);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].body, str("onStatus"));
    // A drop the server asked for is not counted as invalid.
    EXPECT_EQ(fresh.invalidBytes(), 0);

    // A new type-0 header on a chunk stream with a half-read message drops
    // that message and counts it.
    RtmpChunkReader restart;
    m = readAll(restart, partial + next);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].body, str("onStatus"));
    // Only the 128 body bytes already held count, not the 12 bytes of their header.
    EXPECT_EQ(restart.invalidBytes(), 128);
}

TEST(RtmpChunkReader, RandomBytesStayBounded)
{
    for (quint32 seed = 1; seed <= 20; ++seed) {
        RtmpChunkReader reader;
        const std::vector<Message> m = readAll(reader, randomBytes(256 * 1024, seed), 4096);
        for (const Message& msg : m)
            ASSERT_LE(msg.body.size(), RtmpChunkReader::kMaxMessageSize);
        EXPECT_GT(reader.invalidBytes(), 0);
        EXPECT_LE(reader.pendingHeaderBytes(), 18);
    }
}
