#pragma once
#include <cstdint>

// FLV tag bodies of the media messages (AAC and H.264) and the decoder
// configuration records. Each writes at out (the caller makes room) and sets
// *outLen to the bytes written.

// AF 01 + raw AAC packet; *outLen = len + 2.
void flv_pack_audio(const uint8_t* data, int len, uint8_t* out, int* outLen);
// AF 00 + AudioSpecificConfig; *outLen = len + 2.
void flv_pack_aed(const uint8_t* data, int len, uint8_t* out, int* outLen);
// The whole AAC sequence-header message: type-0 header on chunk stream 6
// (time stamp 0, length len + 2, type 8, stream id 1), body AF 00 + config,
// chunked; for a 2-byte config 16 bytes.
void encode_aed(const uint8_t* config, int len, uint8_t* out, int* outLen);
// 0x17 (key frame) or 0x27, 0x01, the low 24 bits of cts, the AVCC sample
// data; *outLen = len + 5.
void flv_pack_video(bool key, int32_t cts, const uint8_t* data, int len, uint8_t* out, int* outLen);
// 8 zero bytes, then the AVC decoder configuration record: 01, SPS bytes 1-3,
// FF, E1, u16 SPS length, SPS, 01, u16 PPS length, PPS;
// *outLen = spsLen + ppsLen + 19.
void create_ved(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen, uint8_t* out, int* outLen);
// 17 00 00 00 00 + in without its first 8 bytes (create_ved's output into the
// AVC sequence-header tag body); *outLen = inLen - 3.
void flv_pack_ved(const uint8_t* in, int inLen, uint8_t* out, int* outLen);
