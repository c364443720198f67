/*
 * Holds the media messages of a live stream until the socket can take them, and turns frames into
 * chunk bytes only on their way out. Every push ends in pushLocked, which keeps the byte count,
 * refuses video while a key frame is awaited and thins the list once a limit is passed. takeBlock
 * empties the front and moves lastSent on, the base of the next time-stamp delta. One mutex guards
 * this state, and the functions ending in Locked expect it to be held already.
 */
#include "output/RtmpSendQueue.h"
#include "output/Frame.h"
#include "output/RtmpChunker.h"
#include "output/RtmpLog.h"

#include <QMutexLocker>

// The new limits are first applied by the next push; nothing already queued is dropped here.
void RtmpSendQueue::setLimits(qint64 maxBytes_, qint64 maxSpanMs_)
{
    QMutexLocker l(&lock);
    maxBytes = maxBytes_;
    maxSpanMs = maxSpanMs_;
}

// The id is written when a message is taken, so headers of messages already waiting get the new
// one too.
void RtmpSendQueue::setMessageStreamId(quint32 id)
{
    QMutexLocker l(&lock);
    streamId = id;
}

namespace {

// The message stream id of a type-0 header (little-endian, after the time
// stamp, length and type).
void putStreamId(char* header, quint32 id)
{
    // Least significant byte first: id 5 becomes 05 00 00 00. The caller must provide at least 12
    // writable bytes.
    header[8] = char(id);
    header[9] = char(id >> 8);
    header[10] = char(id >> 16);
    header[11] = char(id >> 24);
}

}

void RtmpSendQueue::pushMessage(const QByteArray& chunked)
{
    if (chunked.isEmpty())
        return;
    Item item;
    item.raw = true;
    item.header = true;
    item.bytes = chunked;
    push(std::move(item));
}

void RtmpSendQueue::pushFrame(const Frame& frame)
{
    pushFrame(frame.type, frame.timestamp, frame.body);
}

void RtmpSendQueue::pushFrame(quint8 type, quint64 timestamp, const QByteArray& body)
{
    Item item;
    item.type = type;
    item.ts = timestamp;
    item.bytes = body;
    item.header = Frame::isSequenceHeader(type, body);
    item.key = Frame::isKeyFrame(type, body);
    push(std::move(item));
}

void RtmpSendQueue::push(Item item)
{
    QStringList notes;
    {
        QMutexLocker l(&lock);
        pushLocked(std::move(item), notes);
    }
    for (const QString& line : qAsConst(notes))
        rtmp_log(line);
}

void RtmpSendQueue::pushFrames(const QList<Frame*>& frames)
{
    // Each frame takes the lock by itself, so a push from another thread can land between two of
    // them.
    for (const Frame* f : frames)
        if (f)
            pushFrame(*f);
}

void RtmpSendQueue::pushLocked(Item item, QStringList& notes)
{
    if (!item.raw) {
        // Updated even for a frame refused below, so the span is measured against the newest time
        // stamp offered.
        if (item.ts > newestTs)
            newestTs = item.ts;
        if (item.droppableVideo() && skipVideoUntilKey) {
            if (!item.key) {
                // A frame refused here was never queued, so bytes stays as it is. If 40 frames
                // were dropped from the list and 10 more refused, the note at the next key frame
                // says 50.
                ++droppedInRun;
                ++dropped;
                return;
            }
            skipVideoUntilKey = false;
            notes << (QStringLiteral("RTMP SEND LIST: video resumes at the key frame at %1 ms after %2 dropped frames (%3 in all)")
                         .arg(item.ts)
                         .arg(droppedInRun)
                         .arg(dropped.load()));
            droppedInRun = 0;
        }
    }
    bytes += item.bytes.size();
    items.push_back(std::move(item));
    if (overLimitLocked())
        dropVideoLocked(notes);
}

bool RtmpSendQueue::overLimitLocked() const
{
    if (bytes > maxBytes)
        return true;
    // The first frame that is not raw decides, since raw messages leave ts at 0. With the newest
    // at 9000 and that one at 4900, the span is 4100 ms, over the default 4000. Comparing before
    // subtracting keeps the unsigned difference from wrapping.
    for (const Item& i : items)
        if (!i.raw)
            return newestTs > i.ts && qint64(newestTs - i.ts) > maxSpanMs;
    return false;
}

void RtmpSendQueue::dropVideoLocked(QStringList& notes)
{
    // One run per push: the oldest queued video frame and every video frame
    // after it up to the next key frame, which then starts the picture again.
    auto it = items.begin();
    while (it != items.end() && !it->droppableVideo())
        ++it;
    if (it == items.end())
        return;
    quint64 n = 0;
    bool keyFound = false;
    while (it != items.end()) {
        if (!it->droppableVideo()) {
            ++it;
            continue;
        }
        // n > 0 lets the run begin with a key frame: from K P audio P K P the first K and the two
        // P before the second K go, while the audio and the rest stay.
        if (it->key && n > 0) {
            keyFound = true;
            break;
        }
        bytes -= it->bytes.size();
        it = items.erase(it);
        ++n;
    }
    dropped += n;
    if (keyFound) {
        notes << (QStringLiteral("RTMP SEND LIST FULL: %1 video frames dropped up to the key frame at %2 ms (%3 in all)")
                     .arg(n)
                     .arg(it->ts)
                     .arg(dropped.load()));
        return;
    }
    skipVideoUntilKey = true;
    droppedInRun = n;
    notes << (QStringLiteral("RTMP SEND LIST FULL: %1 video frames dropped, video waits for the next key frame").arg(n));
}

QByteArray RtmpSendQueue::takeBlock(int maxBlock)
{
    QMutexLocker l(&lock);
    QByteArray block;
    // The size is checked before a message is added and messages are never split, so a block may
    // end up larger than maxBlock.
    while (!items.empty() && (block.isEmpty() || block.size() < maxBlock)) {
        Item item = std::move(items.front());
        items.pop_front();
        bytes -= item.bytes.size();
        if (item.raw) {
            const uchar* b = reinterpret_cast<const uchar*>(item.bytes.constData());
            // A type-0 header on the media chunk stream restarts its time line.
            if (item.bytes.size() >= 12 && (b[0] >> 6) == 0 && (b[0] & 0x3f) == kRtmpMediaChunkStream) {
                // The time stamp is big-endian: 00 03 E8 gives 1000 ms. If the field holds the
                // extended marker, the real value is in the four bytes after the 12-byte header.
                quint32 ts = (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
                if (ts == kRtmpExtendedTimestamp && item.bytes.size() >= 16)
                    ts = (quint32(b[12]) << 24) | (quint32(b[13]) << 16) | (quint32(b[14]) << 8) | b[15];
                lastSent = ts;
                // data() detaches a shared array first, so another holder of the same bytes does
                // not see the patch.
                if (streamId != kRtmpMediaStreamId)
                    putStreamId(item.bytes.data(), streamId);
            }
            block.append(item.bytes);
            continue;
        }
        const uint8_t* body = reinterpret_cast<const uint8_t*>(item.bytes.constData());
        const int len = item.bytes.size();
        const int old = block.size();
        int n = 0;
        if (item.header) {
            block.resize(old + rtmp_message_size(len, 0, quint32(item.ts)));
            rtmp_packet_12(body, len, item.ts, item.type, reinterpret_cast<uint8_t*>(block.data()) + old, &n);
            if (streamId != kRtmpMediaStreamId)
                putStreamId(block.data() + old, streamId);
            lastSent = quint32(item.ts);
        } else {
            // A late frame gets delta field 0 and leaves lastSent alone. After 1000, a frame at
            // 1040 sends 40; one at 1030 then sends 0, and the next at 1060 sends 20, counted from
            // 1040.
            const qint64 delta = qint64(item.ts) - qint64(lastSent);
            const quint32 field = delta < 0 ? 0u : quint32(qMin<qint64>(delta, UINT32_MAX));
            block.resize(old + rtmp_message_size(len, 1, field));
            rtmp_packet_8(body, len, delta, item.type, reinterpret_cast<uint8_t*>(block.data()) + old, &n);
            if (delta > 0)
                lastSent += quint64(field);
        }
        // The block was grown by the computed message size; n is the length really written.
        block.resize(old + n);
    }
    return block;
}

bool RtmpSendQueue::isEmpty() const
{
    QMutexLocker l(&lock);
    return items.empty();
}

int RtmpSendQueue::count() const
{
    QMutexLocker l(&lock);
    return int(items.size());
}

qint64 RtmpSendQueue::queuedBytes() const
{
    QMutexLocker l(&lock);
    return bytes;
}

quint64 RtmpSendQueue::lastSentTimestamp() const
{
    QMutexLocker l(&lock);
    return lastSent;
}

// The limits and the message stream id are kept. With lastSent at 0, the next delta counts from
// zero unless a sequence header comes first.
void RtmpSendQueue::clear()
{
    QMutexLocker l(&lock);
    items.clear();
    bytes = 0;
    newestTs = 0;
    lastSent = 0;
    skipVideoUntilKey = false;
    droppedInRun = 0;
}
