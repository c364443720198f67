#pragma once
#include <QByteArray>
#include <QtGlobal>
#include <map>
#include <vector>

// Reassembles the RTMP messages a server sends from its chunks, with the
// chunk size the server sets. Bytes arrive in any pieces; everything is
// bounded whatever the server sends: a message may be at most
// kMaxMessageSize bytes, at most kMaxOpenStreams chunk streams may have a
// message half read, at most kMaxKnownStreams chunk streams are remembered.
//
// What breaks those rules, or cannot be a chunk at all, is skipped a byte at a
// time (the reader tries the next byte as a chunk header) and counted in
// invalidBytes(); the caller decides when that is too much.
//
// Set Chunk Size and Abort are applied here and not handed out. A chunk size
// of 0, or one with the top bit set, is ignored (and counted).
class RtmpChunkReader
{
public:
    static constexpr int kDefaultChunkSize = 128;
    static constexpr int kMaxMessageSize = 1024 * 1024;
    static constexpr int kMaxOpenStreams = 8;
    static constexpr int kMaxKnownStreams = 64;

    struct Message
    {
        quint32 chunkStream = 0;
        quint8 type = 0;
        quint32 streamId = 0;
        quint32 timestamp = 0;
        QByteArray body;
    };

    // Reads `size` bytes and appends every message they complete to `out`.
    void feed(const char* data, int size, std::vector<Message>* out);

    quint32 chunkSize() const { return chunk; }
    qint64 invalidBytes() const { return invalid; }
    // Bytes waiting to complete a chunk header (never more than 18).
    int pendingHeaderBytes() const { return int(head.size()); }

private:
    struct Stream
    {
        quint32 timestamp = 0;
        quint32 delta = 0;
        quint32 length = 0;
        quint8 type = 0;
        quint32 streamId = 0;
        bool extended = false;
        bool open = false; // a message is half read
        QByteArray body;
    };

    // Parses one chunk header at the start of `head`: 1 with the header read
    // (its size in *used), 0 when more bytes are needed, -1 when it cannot be
    // a valid header.
    int parseHeader(int* used);
    void complete(quint32 csid, Stream& s, std::vector<Message>* out);
    int openStreams() const;

    quint32 chunk = kDefaultChunkSize;
    std::map<quint32, Stream> streams;
    QByteArray head;     // bytes of a chunk header not complete yet
    quint32 current = 0; // chunk stream whose chunk payload is being read
    quint32 chunkLeft = 0;
    qint64 invalid = 0;
};
