#pragma once
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <deque>

class Frame;

// The send list of a live stream: media messages waiting for the socket, in
// the order they go out. The live session's encoder threads push; the
// publisher's send loop (GUI thread) takes blocks of chunked messages.
//
// Frames are chunked when they are taken, each with its time-stamp delta to
// the message sent before it on the media chunk stream, so that frames can be
// dropped from the list without breaking the deltas.
//
// The list is bounded. When the uplink falls behind and a push leaves the list
// holding more than the byte limit or spanning more than the time limit, whole
// video frames are dropped: the oldest queued video frame and the ones after it
// up to the next key frame (and, if no key frame is queued yet, every video
// frame until one arrives). Audio and sequence headers are never dropped.
class RtmpSendQueue
{
public:
    static constexpr qint64 DefaultMaxBytes = 32 * 1024 * 1024;
    static constexpr qint64 DefaultMaxSpanMs = 4000;

    RtmpSendQueue() = default;
    RtmpSendQueue(const RtmpSendQueue&) = delete;
    RtmpSendQueue& operator=(const RtmpSendQueue&) = delete;

    void setLimits(qint64 maxBytes, qint64 maxSpanMs);
    // The message stream the server gave the publish (1 unless it said
    // otherwise): written into every type-0 header on the media chunk stream.
    void setMessageStreamId(quint32 id);

    // A complete, already chunked message (the encoders' sequence-header
    // messages): written as it stands, never dropped. A type-0 header on the
    // media chunk stream sets the time stamp that the next delta refers to.
    void pushMessage(const QByteArray& chunked);
    // One frame (copied; the caller keeps its Frame). A frame that is a
    // sequence header goes out with a type-0 header at its own time stamp.
    void pushFrame(const Frame& frame);
    void pushFrame(quint8 type, quint64 timestamp, const QByteArray& body);
    // A window of frames in time order, as one push.
    void pushFrames(const QList<Frame*>& frames);

    // Takes messages from the front and returns them chunked, one after the
    // other, until the block reaches maxBytes (at least one message); empty
    // when nothing waits.
    QByteArray takeBlock(int maxBytes);

    bool isEmpty() const;
    int count() const;
    // Body bytes of the messages waiting.
    qint64 queuedBytes() const;
    // Video frames dropped since the stream began.
    quint64 droppedVideoFrames() const { return dropped.load(); }
    // Time stamp the next delta refers to (the last one sent on chunk stream 6).
    quint64 lastSentTimestamp() const;
    void clear();

private:
    struct Item
    {
        bool raw = false;
        bool header = false; // sequence header: never dropped
        bool key = false;
        quint8 type = 0;
        quint64 ts = 0;
        QByteArray bytes;
        bool droppableVideo() const { return !raw && !header && type == 9; }
    };
    // Both add the lines to log to `notes`: the caller logs them once the
    // lock is given back, so no log sink ever runs under it.
    void pushLocked(Item item, QStringList& notes);
    bool overLimitLocked() const;
    void dropVideoLocked(QStringList& notes);
    // Pushes under the lock, then logs.
    void push(Item item);

    mutable QMutex lock;
    std::deque<Item> items;
    qint64 bytes = 0;
    qint64 maxBytes = DefaultMaxBytes;
    qint64 maxSpanMs = DefaultMaxSpanMs;
    quint64 newestTs = 0;
    quint64 lastSent = 0;
    quint32 streamId = 1;
    bool skipVideoUntilKey = false;
    quint64 droppedInRun = 0;
    std::atomic<quint64> dropped{0};
};
