#pragma once
#include <cstdint>

// H.264 elementary streams as the encoders deliver them (NAL units behind
// 00 00 01 / 00 00 00 01 start codes) into the AVCC form that FLV carries
// (each NAL unit behind its 4-byte big-endian length).

// Writes the NAL units of in[0..len) to out as AVCC, leaving out access-unit
// delimiters (FLV frames a picture itself). Returns the bytes written, or -1
// when they would not fit in cap.
int annexb_to_avcc(const uint8_t* in, int len, uint8_t* out, int cap);

// Finds the first SPS and the first PPS (without start codes). Returns false
// unless both are there.
bool annexb_parameter_sets(const uint8_t* in, int len, const uint8_t** sps, int* spsLen,
                           const uint8_t** pps, int* ppsLen);
