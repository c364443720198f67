#include "output/Frame.h"
#include "output/RtmpChunker.h"
#include "output/RtmpSendQueue.h"

#include <QList>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

namespace {

// A parsed media message of the queue's output (chunk stream 6 only).
struct Message
{
    int fmt;
    quint32 time; // absolute for type 0, delta for type 1
    quint8 type;
    QByteArray body;
};

// Reads back what the queue wrote: type-0/1 headers, 512-byte chunks with
// type-3 continuation bytes, extended time stamps where the field is 0xFFFFFF.
QList<Message> parse(const QByteArray& data)
{
    QList<Message> out;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    int i = 0;
    while (i < data.size()) {
        Message m;
        m.fmt = p[i] >> 6;
        EXPECT_EQ(p[i] & 0x3f, 6);
        m.time = (quint32(p[i + 1]) << 16) | (quint32(p[i + 2]) << 8) | p[i + 3];
        const int len = (p[i + 4] << 16) | (p[i + 5] << 8) | p[i + 6];
        m.type = p[i + 7];
        i += m.fmt == 0 ? 12 : 8;
        const bool ext = m.time == 0xFFFFFF;
        if (ext) {
            m.time = (quint32(p[i]) << 24) | (quint32(p[i + 1]) << 16) | (quint32(p[i + 2]) << 8) | p[i + 3];
            i += 4;
        }
        int left = len;
        while (left > 0) {
            const int n = qMin(left, kRtmpChunkSize);
            m.body.append(data.mid(i, n));
            i += n;
            left -= n;
            if (left > 0) {
                EXPECT_EQ(p[i], 0xC6);
                i += ext ? 5 : 1;
            }
        }
        out.append(m);
    }
    return out;
}

QByteArray video(bool key, int size = 100)
{
    QByteArray b(size, 'v');
    b[0] = char(key ? 0x17 : 0x27);
    b[1] = 0x01;
    return b;
}

QByteArray audio(int size = 20)
{
    QByteArray b(size, 'a');
    b[0] = char(0xAF);
    b[1] = 0x01;
    return b;
}

QByteArray drain(RtmpSendQueue& q)
{
    QByteArray all;
    for (QByteArray b = q.takeBlock(4096); !b.isEmpty(); b = q.takeBlock(4096))
        all.append(b);
    return all;
}

}

TEST(RtmpSendQueue, FramesGoOutInOrderWithDeltas)
{
    RtmpSendQueue q;
    QByteArray aacHeader(4, '\0');
    aacHeader[0] = char(0xAF);
    aacHeader[2] = 0x12;
    aacHeader[3] = 0x10;
    q.pushFrame(8, 0, aacHeader);
    q.pushFrame(9, 40, video(true, 1500));
    q.pushFrame(8, 23, audio()); // before the last one sent: delta 0, never negative
    q.pushFrame(8, 46, audio());
    q.pushFrame(8, 46, audio()); // equal time stamps: delta 0
    q.pushFrame(9, 80, video(false));

    const QList<Message> m = parse(drain(q));
    ASSERT_EQ(m.size(), 6);
    EXPECT_EQ(m[0].fmt, 0); // sequence header: type-0 header at its own time stamp
    EXPECT_EQ(m[0].time, 0u);
    EXPECT_EQ(m[0].body, aacHeader);
    const quint32 deltas[] = {0, 40, 0, 6, 0, 34};
    for (int i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i].fmt, 1);
        EXPECT_EQ(m[i].time, deltas[i]);
    }
    EXPECT_EQ(m[1].body, video(true, 1500));
    EXPECT_EQ(q.lastSentTimestamp(), 80u);
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.queuedBytes(), 0);
}

TEST(RtmpSendQueue, ChunkedMessagesStandAsTheyAreAndRestartTheTimeLine)
{
    RtmpSendQueue q;
    q.pushFrame(9, 1000, video(true));
    const QByteArray header = QByteArray::fromHex("06000000000004080100000" "0AF001210");
    q.pushMessage(header);
    q.pushFrame(8, 1010, audio());
    const QByteArray out = drain(q);
    const QList<Message> m = parse(out);
    ASSERT_EQ(m.size(), 3);
    EXPECT_EQ(out.mid(out.indexOf(header), header.size()), header);
    EXPECT_EQ(m[2].time, 1010u); // delta to the header's time stamp 0
}

TEST(RtmpSendQueue, DeltasPastTheTwentyFourBitFieldAreExtended)
{
    RtmpSendQueue q;
    const quint64 late = 0xFFFFFFull + 1000; // 4 h 39 min 38 s into the stream
    q.pushFrame(9, late, video(true, 1200));
    q.pushFrame(9, late + 40, video(false, 700));
    const QList<Message> m = parse(drain(q));
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0].time, quint32(late));
    EXPECT_EQ(m[0].body, video(true, 1200));
    EXPECT_EQ(m[1].time, 40u);
    EXPECT_EQ(m[1].body, video(false, 700));
}

TEST(RtmpSendQueue, BlocksHoldWholeMessages)
{
    RtmpSendQueue q;
    for (int i = 0; i < 10; ++i)
        q.pushFrame(9, quint64(i) * 40, video(i == 0, 3000));
    int blocks = 0;
    QByteArray all;
    for (QByteArray b = q.takeBlock(5000); !b.isEmpty(); b = q.takeBlock(5000)) {
        ++blocks;
        EXPECT_EQ(parse(b).size(), 2); // two 3 KB frames reach 5000 bytes
        all.append(b);
    }
    EXPECT_EQ(blocks, 5);
    EXPECT_EQ(parse(all).size(), 10);
}

TEST(RtmpSendQueue, WhenTheUplinkFallsBehindWholeVideoFramesUpToTheNextKeyFrameAreDropped)
{
    // 25 fps video of 4 KB frames in GOPs of 10, audio every 20 ms; the uplink
    // takes 1.2 KB per 20 ms tick, about half of what comes in.
    RtmpSendQueue q;
    q.setLimits(1 << 30, 1000);
    q.pushFrame(8, 0, QByteArray::fromHex("AF001210"));
    q.pushFrame(9, 0, QByteArray::fromHex("1700000000014D401FFFE1"));
    int audioPushed = 0, videoPushed = 0;
    QByteArray sent;
    qint64 credit = 0;
    for (quint64 t = 0; t <= 20000; t += 20) {
        q.pushFrame(8, t, audio());
        ++audioPushed;
        if (t % 40 == 0) {
            q.pushFrame(9, t, video(t % 400 == 0, 4000));
            ++videoPushed;
        }
        credit += 1200;
        while (credit > 0) {
            const QByteArray b = q.takeBlock(1); // one message
            if (b.isEmpty())
                break;
            credit -= b.size();
            sent.append(b);
        }
    }
    sent.append(drain(q));
    EXPECT_GT(q.droppedVideoFrames(), 0u);

    int audioOut = 0, headers = 0, videoOut = 0;
    quint64 t = 0, lastAudio = 0;
    qint64 lastVideo = -1;
    for (const Message& msg : parse(sent)) {
        t = msg.fmt == 0 ? msg.time : t + msg.time;
        if (msg.body.at(1) == 0) {
            ++headers;
            continue;
        }
        if (msg.type == 8) {
            EXPECT_EQ(t, audioOut == 0 ? 0 : lastAudio + 20);
            lastAudio = t;
            ++audioOut;
            continue;
        }
        // Every picture the server gets can be decoded: a frame that is not a
        // key frame follows its predecessor.
        if (msg.body.at(0) != 0x17)
            EXPECT_EQ(qint64(t), lastVideo + 40) << "at " << t;
        lastVideo = qint64(t);
        ++videoOut;
    }
    EXPECT_EQ(headers, 2);
    EXPECT_EQ(audioOut, audioPushed);
    EXPECT_EQ(videoOut + int(q.droppedVideoFrames()), videoPushed);
    EXPECT_GT(videoOut, 0);
}

TEST(RtmpSendQueue, AStalledUplinkKeepsOnlyAudioAndHeaders)
{
    RtmpSendQueue q;
    q.setLimits(1 << 30, 1000);
    q.pushFrame(9, 0, QByteArray::fromHex("1700000000014D401FFFE1"));
    int audioPushed = 0, videoPushed = 0;
    for (quint64 t = 0; t <= 5000; t += 20) {
        q.pushFrame(8, t, audio());
        ++audioPushed;
        if (t % 40 == 0) {
            q.pushFrame(9, t, video(t % 400 == 0));
            ++videoPushed;
        }
    }
    const QList<Message> m = parse(drain(q));
    int audioOut = 0;
    for (const Message& msg : m)
        audioOut += msg.type == 8;
    EXPECT_EQ(audioOut, audioPushed);
    // What stays is the last stretch within the limit, starting at a key frame.
    EXPECT_LT(int(m.size()) - 1 - audioOut, videoPushed);
    EXPECT_GE(q.droppedVideoFrames(), quint64(videoPushed - 1000 / 40 - 10));
}

TEST(RtmpSendQueue, WithNoKeyFrameQueuedVideoWaitsForTheNextOne)
{
    RtmpSendQueue q;
    q.setLimits(10000, 1 << 20);
    q.pushFrame(9, 0, video(true, 4000));
    q.pushFrame(9, 40, video(false, 4000));
    q.pushFrame(8, 40, audio(4000));
    EXPECT_EQ(q.droppedVideoFrames(), 2u); // over 10000 bytes: the whole GOP so far
    q.pushFrame(9, 80, video(false, 100));  // still no key frame: dropped on arrival
    q.pushFrame(8, 80, audio(100));
    EXPECT_EQ(q.droppedVideoFrames(), 3u);
    q.pushFrame(9, 120, video(true, 100));
    q.pushFrame(9, 160, video(false, 100));
    EXPECT_EQ(q.droppedVideoFrames(), 3u);
    const QList<Message> m = parse(drain(q));
    ASSERT_EQ(m.size(), 4);
    EXPECT_EQ(m[0].type, 8);
    EXPECT_EQ(m[1].type, 8);
    EXPECT_EQ(m[2].body, video(true, 100));
    EXPECT_EQ(m[3].body, video(false, 100));
}

TEST(RtmpSendQueue, AudioAndHeadersAreNeverDropped)
{
    RtmpSendQueue q;
    q.setLimits(1000, 100);
    q.pushMessage(QByteArray::fromHex("06000000000004080100000" "0AF001210"));
    for (int i = 0; i < 50; ++i)
        q.pushFrame(8, quint64(i) * 23, audio(200));
    EXPECT_EQ(q.droppedVideoFrames(), 0u);
    EXPECT_EQ(q.count(), 51);
}

TEST(Frame, KindsReadFromTheTagBody)
{
    EXPECT_TRUE(Frame(9, 0, video(true)).isKeyFrame());
    EXPECT_FALSE(Frame(9, 0, video(false)).isKeyFrame());
    EXPECT_FALSE(Frame(8, 0, audio()).isKeyFrame());
    EXPECT_TRUE(Frame(9, 0, QByteArray::fromHex("1700000000")).isSequenceHeader());
    EXPECT_TRUE(Frame(8, 0, QByteArray::fromHex("AF001210")).isSequenceHeader());
    EXPECT_FALSE(Frame(8, 0, audio()).isSequenceHeader());
    EXPECT_FALSE(Frame(9, 0, video(true)).isSequenceHeader());
    Frame empty;
    EXPECT_TRUE(empty.body.isEmpty());
    EXPECT_FALSE(empty.isKeyFrame());
}

namespace {

RtmpSendQueue* loggingQueue = nullptr;
std::atomic<int> linesSeen{0};

// A log sink that looks at the queue, as the logs window may.
void sinkThatReadsTheQueue(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    if (msg.startsWith("RTMP SEND LIST") && loggingQueue) {
        (void)loggingQueue->count();
        linesSeen++;
    }
}

} // namespace

TEST(RtmpSendQueue, DropsAreLoggedAfterTheListIsUnlocked)
{
    RtmpSendQueue q;
    q.setLimits(1 << 20, 200);
    loggingQueue = &q;
    const QtMessageHandler previous = qInstallMessageHandler(sinkThatReadsTheQueue);
    // Pushing from another thread: a sink that runs under the list's lock
    // deadlocks there, and the test sees it time out instead of hanging.
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        q.pushFrame(9, 0, video(true));
        for (int t = 40; t <= 1000; t += 40)
            q.pushFrame(9, quint64(t), video(false));
        q.pushFrame(9, 1040, video(true));
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool finished = done;
    qInstallMessageHandler(previous);
    loggingQueue = nullptr;
    if (!finished) {
        pusher.detach(); // stuck on the lock: nothing else can be done with it
        FAIL() << "a log line was written while the send list was locked";
    }
    pusher.join();
    EXPECT_GE(linesSeen.load(), 2); // the drop and the resume at the key frame
}
