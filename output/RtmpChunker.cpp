/*
 * Cuts message bodies into RTMP chunks behind a type-0 or type-1 header. rtmp_message_size works
 * out the exact length and rtmp_write_message fills it, so the two must change together. The
 * packet functions fix the chunk stream and pass the caller's buffer on.
 */
#include "output/RtmpChunker.h"
#include "output/RtmpLog.h"

#include <cstring>

namespace {

// One byte of basic header plus 11 or 7 of message header.
int headerSize(int fmt)
{
    return fmt == 0 ? 12 : 8;
}

// An empty body counts as one chunk, so the size formula never subtracts a header.
int chunkCount(int len)
{
    return len <= kRtmpChunkSize ? 1 : (len + kRtmpChunkSize - 1) / kRtmpChunkSize;
}

uint8_t* put24(uint8_t* p, uint32_t v)
{
    *p++ = uint8_t(v >> 16);
    *p++ = uint8_t(v >> 8);
    *p++ = uint8_t(v);
    return p;
}

uint8_t* put32(uint8_t* p, uint32_t v)
{
    *p++ = uint8_t(v >> 24);
    return put24(p, v);
}

}

// 1000 bytes with fmt 1 take two chunks: 8 + 1000 + 1 = 1009. With an extended time it is 8 + 4 +
// 1000 + 5 = 1017.
int rtmp_message_size(int len, int fmt, uint32_t timeField)
{
    const int ext = timeField >= kRtmpExtendedTimestamp ? 4 : 0;
    return headerSize(fmt) + ext + len + (chunkCount(len) - 1) * (1 + ext);
}

int rtmp_write_message(uint8_t* out, uint8_t chunkStream, int fmt, uint32_t timeField,
                       const uint8_t* body, int len, uint8_t type, uint32_t streamId)
{
    const bool ext = timeField >= kRtmpExtendedTimestamp;
    uint8_t* p = out;
    *p++ = uint8_t((fmt == 0 ? 0x00 : 0x40) | (chunkStream & 0x3f));
    p = put24(p, ext ? kRtmpExtendedTimestamp : timeField);
    p = put24(p, uint32_t(len));
    *p++ = type;
    if (fmt == 0) {
        *p++ = uint8_t(streamId);
        *p++ = uint8_t(streamId >> 8);
        *p++ = uint8_t(streamId >> 16);
        *p++ = uint8_t(streamId >> 24);
    }
    if (ext)
        p = put32(p, timeField);
    // For an empty body the loop does not run and the header stands alone.
    for (int off = 0; off < len; off += kRtmpChunkSize) {
        if (off > 0) {
            *p++ = uint8_t(0xC0 | (chunkStream & 0x3f));
            if (ext)
                p = put32(p, timeField);
        }
        const int n = len - off < kRtmpChunkSize ? len - off : kRtmpChunkSize;
        memcpy(p, body + off, size_t(n));
        p += n;
    }
    return int(p - out);
}

QByteArray rtmp_message(uint8_t chunkStream, int fmt, uint32_t timeField,
                        const uint8_t* body, int len, uint8_t type, uint32_t streamId)
{
    // The bytes can start uninitialised because the writer fills every one of them.
    QByteArray out(rtmp_message_size(len, fmt, timeField), Qt::Uninitialized);
    rtmp_write_message(reinterpret_cast<uint8_t*>(out.data()), chunkStream, fmt, timeField,
                       body, len, type, streamId);
    return out;
}

void rtmp_packet_12(const uint8_t* body, int len, uint64_t ts, uint8_t type, uint8_t* out, int* outLen)
{
    *outLen = rtmp_write_message(out, kRtmpMediaChunkStream, 0, uint32_t(ts), body, len, type,
                                 kRtmpMediaStreamId);
}

void rtmp_packet_8(const uint8_t* body, int len, int64_t delta, uint8_t type, uint8_t* out, int* outLen)
{
    // The field is unsigned and 32 bits wide: a delta of -5 cast directly would go out as
    // 4294967291, a jump of weeks.
    if (delta < 0) {
        rtmp_log(QStringLiteral("BAD TIMESTAMP: delta %1 ms of a type %2 message sent as 0")
                     .arg(delta)
                     .arg(type));
        delta = 0;
    } else if (delta > int64_t(UINT32_MAX)) {
        rtmp_log(QStringLiteral("BAD TIMESTAMP: delta %1 ms of a type %2 message sent as %3")
                     .arg(delta)
                     .arg(type)
                     .arg(UINT32_MAX));
        delta = UINT32_MAX;
    }
    *outLen = rtmp_write_message(out, kRtmpMediaChunkStream, 1, uint32_t(delta), body, len, type, 0);
}
