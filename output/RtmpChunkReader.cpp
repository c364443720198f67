/*
 * Cuts a byte stream that arrives in arbitrary pieces back into whole messages. feed switches
 * between two states: while chunkLeft is above 0 it copies payload into the current stream's body,
 * otherwise it parses a chunk header. Each stream keeps its last header fields, which shorter
 * headers inherit. A whole message goes to complete, which applies control messages itself and
 * appends the others to the output.
 */
#include "output/RtmpChunkReader.h"

#include <algorithm>

namespace {

constexpr quint32 kExtended = 0xFFFFFF;
constexpr quint8 kSetChunkSize = 1;
constexpr quint8 kAbort = 2;

quint32 be24(const uchar* p)
{
    return (quint32(p[0]) << 16) | (quint32(p[1]) << 8) | p[2];
}

quint32 be32(const uchar* p)
{
    return (quint32(p[0]) << 24) | be24(p + 1);
}

quint32 le32(const uchar* p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

}

int RtmpChunkReader::openStreams() const
{
    int n = 0;
    for (const auto& s : streams)
        n += s.second.open ? 1 : 0;
    return n;
}

void RtmpChunkReader::feed(const char* data, int size, std::vector<Message>* out)
{
    head.append(data, size);
    // This pointer into head holds only as long as head is not changed, so the consumed bytes are
    // removed after the loop.
    const uchar* b = reinterpret_cast<const uchar*>(head.constData());
    const int end = head.size();
    int p = 0;
    while (p < end) {
        if (chunkLeft > 0) {
            Stream& s = streams[current];
            const int n = int(std::min<qint64>(chunkLeft, end - p));
            s.body.append(reinterpret_cast<const char*>(b + p), n);
            p += n;
            chunkLeft -= quint32(n);
            // A finished chunk need not finish the message; if bytes are still missing, the next
            // header is read first.
            if (chunkLeft == 0 && quint32(s.body.size()) == s.length)
                complete(current, s, out);
            continue;
        }

        // Basic header: format and chunk stream id (1 to 3 bytes).
        const int avail = end - p;
        const int fmt = b[p] >> 6;
        quint32 csid = b[p] & 0x3f;
        int hl = 1;
        if (csid == 0)
            hl = 2;
        else if (csid == 1)
            hl = 3;
        static const int messageHeader[4] = {11, 7, 3, 0};
        const int mh = messageHeader[fmt];
        // p stays at the start of the header, so the next call parses it again from its first
        // byte.
        if (avail < hl + mh)
            break;
        if (hl == 2)
            csid = 64 + b[p + 1];
        else if (hl == 3)
            csid = 64 + b[p + 1] + 256u * b[p + 2];
        const uchar* m = b + p + hl;

        auto known = streams.find(csid);
        Stream* s = known == streams.end() ? nullptr : &known->second;
        // Only a type-0 header may open a chunk stream.
        bool valid = fmt == 0 || s;
        if (fmt == 0 && !s && int(streams.size()) >= kMaxKnownStreams)
            valid = false;

        // Whatever the header leaves out comes from the stream's last message: type 1 inherits the
        // stream id, type 2 also length and type, type 3 everything.
        quint32 field = 0, length = s ? s->length : 0, streamId = s ? s->streamId : 0;
        quint8 type = s ? s->type : 0;
        if (fmt <= 2)
            field = be24(m);
        if (fmt <= 1) {
            length = be24(m + 3);
            type = m[6];
        }
        if (fmt == 0)
            streamId = le32(m + 7);
        // A type-3 header has no time field of its own, so the stream's last full header decides
        // whether four extended bytes follow.
        const bool extended = fmt <= 2 ? field == kExtended : (s && s->extended);
        const int total = hl + mh + (extended ? 4 : 0);
        // Waits for more bytes only if the header can still be valid; a bad one is rejected at
        // once.
        if (valid && avail < total)
            break;
        if (extended && valid)
            field = be32(b + p + hl + mh);

        // Type 3 has two meanings: on an open stream it continues the message, on a closed one it
        // starts a new message with the old header fields.
        const bool continuation = fmt == 3 && s && s->open;
        if (valid && !continuation) {
            // An empty message is complete at once and a stream already open takes no new place,
            // so neither counts against the limit of open streams.
            if (length > quint32(kMaxMessageSize))
                valid = false;
            else if (length > 0 && !(s && s->open) && openStreams() >= kMaxOpenStreams)
                valid = false;
        }
        if (!valid) {
            // Not a chunk header: try the next byte.
            ++invalid;
            ++p;
            continue;
        }
        p += total;

        Stream& st = streams[csid];
        if (!continuation) {
            if (st.open) {
                // A new message before the last one was whole: the partial one is dropped.
                invalid += st.body.size();
                st.body.clear();
            }
            if (fmt == 0) {
                st.timestamp = field;
                st.delta = 0;
            } else if (fmt == 3) {
                // Repeats the last delta: after 1000 and a delta of 40 the next is 1040 further by
                // 40 again, 1080. After a type-0 header the delta is 0 and the time stays.
                st.timestamp += st.delta;
            } else {
                st.delta = field;
                st.timestamp += field;
            }
            st.length = length;
            st.type = type;
            st.streamId = streamId;
            st.extended = extended;
            st.open = true;
            st.body.clear();
        }
        current = csid;
        // A message of 300 bytes at chunk size 128 is read as 128, 128 and 44.
        chunkLeft = std::min<quint32>(chunk, st.length - quint32(st.body.size()));
        // An empty message has no payload to bring it to the branch above, so it is completed
        // here.
        if (chunkLeft == 0)
            complete(csid, st, out);
    }
    head.remove(0, p);
}

// Only body and open are reset; time, length and type stay for later headers to inherit.
void RtmpChunkReader::complete(quint32 csid, Stream& s, std::vector<Message>* out)
{
    Message msg;
    msg.chunkStream = csid;
    msg.type = s.type;
    msg.streamId = s.streamId;
    msg.timestamp = s.timestamp;
    msg.body = s.body;
    s.body = QByteArray();
    s.open = false;

    const uchar* b = reinterpret_cast<const uchar*>(msg.body.constData());
    if (msg.type == kSetChunkSize) {
        const quint32 size = msg.body.size() == 4 ? be32(b) : 0;
        // A body of the wrong length is treated as size 0. The extra 1 makes even an empty body
        // count as invalid.
        if (size == 0 || (size & 0x80000000u))
            invalid += msg.body.size() + 1;
        else
            chunk = size;
        return;
    }
    if (msg.type == kAbort) {
        if (msg.body.size() != 4) {
            invalid += msg.body.size() + 1;
            return;
        }
        // The body names the chunk stream whose partial message is thrown away; its header fields
        // stay.
        auto it = streams.find(be32(b));
        if (it != streams.end() && it->second.open) {
            it->second.open = false;
            it->second.body.clear();
        }
        return;
    }
    out->push_back(std::move(msg));
}
