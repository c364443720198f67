#include "output/AnnexB.h"

#include <cstring>

namespace {

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalAud = 9;

// Position just past the next start code at or after pos, or len.
int skipStartCode(const uint8_t* in, int len, int pos)
{
    for (int i = pos; i + 2 < len; ++i) {
        if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1)
            return i + 3;
    }
    return len;
}

// Calls f(nal, size) for every NAL unit; trailing zero bytes (the first byte
// of a 4-byte start code) are not part of the unit before it.
template <typename F>
void forEachNal(const uint8_t* in, int len, F f)
{
    int start = skipStartCode(in, len, 0);
    while (start < len) {
        const int next = skipStartCode(in, len, start);
        int end = next < len ? next - 3 : len;
        while (end > start && in[end - 1] == 0)
            --end;
        if (end > start && !f(in + start, end - start))
            return;
        start = next;
    }
}

}

int annexb_to_avcc(const uint8_t* in, int len, uint8_t* out, int cap)
{
    int written = 0;
    bool fits = true;
    forEachNal(in, len, [&](const uint8_t* nal, int size) {
        if ((nal[0] & 0x1F) == kNalAud)
            return true;
        if (written + 4 + size > cap) {
            fits = false;
            return false;
        }
        out[written++] = uint8_t(size >> 24);
        out[written++] = uint8_t(size >> 16);
        out[written++] = uint8_t(size >> 8);
        out[written++] = uint8_t(size);
        memcpy(out + written, nal, size_t(size));
        written += size;
        return true;
    });
    return fits ? written : -1;
}

bool annexb_parameter_sets(const uint8_t* in, int len, const uint8_t** sps, int* spsLen,
                           const uint8_t** pps, int* ppsLen)
{
    *sps = *pps = nullptr;
    *spsLen = *ppsLen = 0;
    forEachNal(in, len, [&](const uint8_t* nal, int size) {
        const int type = nal[0] & 0x1F;
        if (type == kNalSps && !*sps) {
            *sps = nal;
            *spsLen = size;
        } else if (type == kNalPps && !*pps) {
            *pps = nal;
            *ppsLen = size;
        }
        return !(*sps && *pps);
    });
    return *sps && *pps;
}
