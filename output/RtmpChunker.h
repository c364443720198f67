#pragma once
#include <QByteArray>
#include <cstdint>

// RTMP chunking of the messages the publisher writes. Every body is cut into
// chunks of kRtmpChunkSize bytes: the message header stands before the first
// chunk and a one-byte type-3 header (0xC0 | chunk stream) before each further
// chunk; nothing follows the last one. A time field at or past 0xFFFFFF is
// written as 0xFFFFFF with the real value in the 4-byte extended time stamp
// after the message header and again after every type-3 header of the message.

constexpr int kRtmpChunkSize = 512;
constexpr uint8_t kRtmpMediaChunkStream = 6;
constexpr uint32_t kRtmpMediaStreamId = 1;
constexpr uint32_t kRtmpExtendedTimestamp = 0xFFFFFF;

// Bytes of a message with a type-0 (fmt 0) or type-1 (fmt 1) header on a
// chunk stream from 2 to 63, with `len` body bytes and the given time field.
int rtmp_message_size(int len, int fmt, uint32_t timeField);

// Writes header and chunked body at out (room for rtmp_message_size()).
// fmt 0 writes the message stream id (little-endian); fmt 1 leaves it out.
// Returns the bytes written.
int rtmp_write_message(uint8_t* out, uint8_t chunkStream, int fmt, uint32_t timeField,
                       const uint8_t* body, int len, uint8_t type, uint32_t streamId);

// The same into a new byte array.
QByteArray rtmp_message(uint8_t chunkStream, int fmt, uint32_t timeField,
                        const uint8_t* body, int len, uint8_t type, uint32_t streamId);

// Type-0 header on chunk stream 6, message stream 1, absolute time stamp ts
// (taken modulo 2^32, as RTMP time stamps are), then the chunked body.
void rtmp_packet_12(const uint8_t* body, int len, uint64_t ts, uint8_t type, uint8_t* out, int* outLen);

// Type-1 header 0x46 with the time-stamp delta to the previous message of
// chunk stream 6, then the chunked body with 0xC6 continuation bytes. A
// negative delta is never written: it goes out as 0 and is logged.
void rtmp_packet_8(const uint8_t* body, int len, int64_t delta, uint8_t type, uint8_t* out, int* outLen);
