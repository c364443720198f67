/*
 * Builds the bodies of AAC and H.264 messages in buffers the caller supplies. The media functions
 * put a short tag header in front of the payload. For video setup, create_ved lays out the
 * parameter-set record behind 8 spare bytes, and flv_pack_ved then replaces those with the 5-byte
 * tag header.
 */
#include "output/FlvPacker.h"
#include "output/RtmpChunker.h"

#include <cstring>
#include <vector>

void flv_pack_audio(const uint8_t* data, int len, uint8_t* out, int* outLen)
{
    out[0] = 0xAF;
    out[1] = 0x01;
    memcpy(out + 2, data, size_t(len));
    *outLen = len + 2;
}

void flv_pack_aed(const uint8_t* data, int len, uint8_t* out, int* outLen)
{
    out[0] = 0xAF;
    out[1] = 0x00;
    memcpy(out + 2, data, size_t(len));
    *outLen = len + 2;
}

void encode_aed(const uint8_t* config, int len, uint8_t* out, int* outLen)
{
    std::vector<uint8_t> body(size_t(len) + 2);
    int bodyLen = 0;
    flv_pack_aed(config, len, body.data(), &bodyLen);
    rtmp_packet_12(body.data(), bodyLen, 0, 8, out, outLen);
}

void flv_pack_video(bool key, int32_t cts, const uint8_t* data, int len, uint8_t* out, int* outLen)
{
    // A negative offset goes out as 24-bit two's complement: -1 becomes FF FF FF.
    const uint32_t c = uint32_t(cts) & 0xFFFFFF;
    out[0] = key ? 0x17 : 0x27;
    out[1] = 0x01;
    out[2] = uint8_t(c >> 16);
    out[3] = uint8_t(c >> 8);
    out[4] = uint8_t(c);
    memcpy(out + 5, data, size_t(len));
    *outLen = len + 5;
}

void create_ved(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen, uint8_t* out, int* outLen)
{
    uint8_t* p = out;
    memset(p, 0, 8);
    p += 8;
    *p++ = 0x01;
    *p++ = spsLen > 1 ? sps[1] : 0; // profile
    *p++ = spsLen > 2 ? sps[2] : 0; // constraint flags
    *p++ = spsLen > 3 ? sps[3] : 0; // level
    *p++ = 0xFF;                    // 4-byte NAL lengths
    *p++ = 0xE1;                    // one SPS
    *p++ = uint8_t(spsLen >> 8);
    *p++ = uint8_t(spsLen);
    memcpy(p, sps, size_t(spsLen));
    p += spsLen;
    *p++ = 0x01; // one PPS
    *p++ = uint8_t(ppsLen >> 8);
    *p++ = uint8_t(ppsLen);
    memcpy(p, pps, size_t(ppsLen));
    p += ppsLen;
    *outLen = int(p - out);
}

void flv_pack_ved(const uint8_t* in, int inLen, uint8_t* out, int* outLen)
{
    out[0] = 0x17;
    out[1] = 0x00;
    out[2] = 0x00;
    out[3] = 0x00;
    out[4] = 0x00;
    // A 10-byte SPS and a 4-byte PPS give 33 bytes in; 25 are copied and 30 go out. in and out may
    // be the same buffer, as the tag header overwrites only bytes that are skipped.
    if (inLen > 8)
        memmove(out + 5, in + 8, size_t(inLen - 8));
    *outLen = inLen - 3;
}
