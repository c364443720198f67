#include "sources/AudioRingBuffer.h"
#include "tests/support/LogCapture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace {

using Ring = AudioRingBuffer<unsigned int>;

// Frames that carry their own position in the stream, so a reader can tell
// order and gaps.
std::vector<unsigned int> counting(unsigned int from, int count)
{
    std::vector<unsigned int> v(count);
    for (int i = 0; i < count; ++i)
        v[i] = from + i;
    return v;
}

void writeCounting(Ring& ring, unsigned int from, int count)
{
    const auto v = counting(from, count);
    ring.write(v.data(), count);
}

// Reads every chunk that is there; returns their first frames.
std::vector<unsigned int> drainFirstFrames(Ring& ring)
{
    std::vector<unsigned int> firsts;
    unsigned int* c = nullptr;
    while (ring.readChunk(&c))
        firsts.push_back(c[0]);
    ring.releaseChunk();
    return firsts;
}

} // namespace

TEST(AudioRingBuffer, YieldsAChunkOnlyWhenAWholeChunkIsThere)
{
    Ring ring(882, 5000 * 882);
    unsigned int* c = nullptr;
    EXPECT_FALSE(ring.readChunk(&c));
    writeCounting(ring, 1000, 881);
    EXPECT_FALSE(ring.readChunk(&c));
    writeCounting(ring, 1881, 1);
    ASSERT_TRUE(ring.readChunk(&c));
    EXPECT_EQ(c[0], 1000u);
    EXPECT_EQ(c[881], 1881u);
    EXPECT_EQ(ring.getAvailable(), 0);
}

TEST(AudioRingBuffer, FullRingDropsTheOldestChunkAndStaysInOrder)
{
    Ring ring(882, 5000 * 882);
    for (int i = 0; i < 5000; ++i)
        writeCounting(ring, i * 882, 882);
    EXPECT_EQ(ring.getWriteIndex(), 4410000);
    EXPECT_EQ(ring.getAvailable(), 4410000);

    LogCapture log;
    writeCounting(ring, 4410000, 10);
    EXPECT_EQ(log.linesStartingWith("overflow"), QStringList{"overflow 10 10"});
    // The ten new frames land at the start of the storage.
    EXPECT_EQ(ring.storage()[0], 4410000u);
    EXPECT_EQ(ring.storage()[9], 4410009u);
    EXPECT_EQ(ring.getWriteIndex(), 10);
    // The oldest whole chunk made room; reading goes on from the next one.
    EXPECT_EQ(ring.getAvailable(), 4410000 - 882 + 10);
    EXPECT_EQ(ring.getReadIndex(), 882);
    unsigned int* c = nullptr;
    ASSERT_TRUE(ring.readChunk(&c));
    EXPECT_EQ(c[0], 882u);
}

TEST(AudioRingBuffer, OverflowDropsWholeChunksFromTheFront)
{
    struct Case
    {
        int unread;     // frames 0.. written before
        int count;      // frames written next, continuing the count
        std::vector<unsigned int> firsts; // first frame of every chunk read afterwards
    };
    // chunk 4, capacity 16
    const std::vector<Case> cases = {
        {12, 4, {0, 4, 8, 12}},            // exactly full: nothing dropped
        {16, 4, {4, 8, 12, 16}},           // one chunk dropped
        {14, 3, {4, 8, 12}},               // excess 1 still drops a whole chunk
        {10, 30, {24, 28, 32, 36}},        // everything unread and the start of the write
        {0, 40, {24, 28, 32, 36}},         // one write longer than the ring keeps its end
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "unread " << k.unread << ", write " << k.count);
        LogCapture quiet;
        Ring ring(4, 16);
        writeCounting(ring, 0, k.unread);
        writeCounting(ring, k.unread, k.count);
        EXPECT_EQ(drainFirstFrames(ring), k.firsts);
    }
}

TEST(AudioRingBuffer, WriteAcrossTheEndWrapsToTheStart)
{
    Ring ring(10, 100);
    writeCounting(ring, 0, 70);
    drainFirstFrames(ring);
    EXPECT_EQ(ring.getWriteIndex(), 70);
    writeCounting(ring, 70, 100);
    ASSERT_EQ(ring.getWriteIndex(), 70);
    EXPECT_EQ(ring.storage()[99], 99u);  // 30 frames at the end
    EXPECT_EQ(ring.storage()[0], 100u);  // 70 at the start
    EXPECT_EQ(ring.storage()[69], 169u);
}

TEST(AudioRingBuffer, ReadIndexWrapsAfterAFullRound)
{
    Ring ring(882, 5000 * 882);
    unsigned int* c = nullptr;
    for (int i = 0; i < 5000; ++i) {
        writeCounting(ring, i * 882, 882);
        ASSERT_TRUE(ring.readChunk(&c));
    }
    EXPECT_EQ(ring.getReadIndex(), 0);
    writeCounting(ring, 4410000, 882);
    ASSERT_TRUE(ring.readChunk(&c));
    EXPECT_EQ(c, ring.storage());
    EXPECT_EQ(c[0], 4410000u);
}

TEST(AudioRingBuffer, DropUnreadKeepsThePartChunkAndTheHeldChunk)
{
    Ring ring(4, 16);
    writeCounting(ring, 0, 4);
    unsigned int* held = nullptr;
    ASSERT_TRUE(ring.readChunk(&held));
    // Ten frames behind the held chunk: two whole chunks go, two frames stay.
    writeCounting(ring, 4, 10);
    ring.dropUnread();
    EXPECT_EQ(ring.getAvailable(), 2);
    EXPECT_EQ(held[0], 0u);
    EXPECT_EQ(held[3], 3u);
    // What follows is read on from the kept frames, on the chunk grid.
    writeCounting(ring, 14, 2);
    unsigned int* c = nullptr;
    ASSERT_TRUE(ring.readChunk(&c));
    EXPECT_EQ(c[0], 12u);
    EXPECT_EQ(c[3], 15u);
}

TEST(AudioRingBuffer, HeldChunkIsNotOverwritten)
{
    LogCapture quiet;
    Ring ring(4, 16);
    writeCounting(ring, 0, 16);
    unsigned int* held = nullptr;
    ASSERT_TRUE(ring.readChunk(&held));
    // The ring is full behind the held chunk: this write cannot be stored.
    writeCounting(ring, 16, 8);
    EXPECT_EQ(held[0], 0u);
    EXPECT_EQ(held[3], 3u);
    EXPECT_EQ(ring.getAvailable(), 12);

    ring.releaseChunk();
    writeCounting(ring, 16, 8);
    EXPECT_EQ(drainFirstFrames(ring), (std::vector<unsigned int>{8, 12, 16, 20}));
}

namespace {

// Runs a producer thread against a consumer on this thread. The consumer
// checks that each chunk is a run of consecutive frames, that chunks come in
// order, and that a held chunk does not change while it is read.
struct TwoThreadResult
{
    long long framesRead = 0;
    unsigned int lastFrame = 0;
    bool inOrder = true;
    bool stable = true;
};

TwoThreadResult runProducerConsumer(Ring& ring, unsigned int total, bool backpressure)
{
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::mt19937 rnd(7);
        unsigned int next = 1;
        while (next <= total) {
            if (backpressure && ring.getAvailable() > ring.getCapacity() / 2) {
                std::this_thread::yield();
                continue;
            }
            const int n = std::min<unsigned int>(1 + rnd() % 97, total - next + 1);
            writeCounting(ring, next, n);
            next += n;
        }
        done = true;
    });

    TwoThreadResult r;
    const int chunk = ring.getChunk();
    std::vector<unsigned int> copy(chunk);
    for (;;) {
        const bool finished = done;
        unsigned int* c = nullptr;
        if (!ring.readChunk(&c)) {
            if (finished)
                break;
            std::this_thread::yield();
            continue;
        }
        std::copy(c, c + chunk, copy.begin());
        for (int i = 1; i < chunk; ++i)
            r.inOrder = r.inOrder && copy[i] == copy[0] + i;
        r.inOrder = r.inOrder && copy[0] > r.lastFrame;
        r.lastFrame = copy[chunk - 1];
        r.framesRead += chunk;
        // Give the producer time to write over the chunk if it could.
        for (int spin = 0; spin < 3; ++spin)
            std::this_thread::yield();
        r.stable = r.stable && std::equal(copy.begin(), copy.end(), c);
        ring.releaseChunk();
    }
    producer.join();
    return r;
}

} // namespace

TEST(AudioRingBuffer, TwoThreadsLoseNothingWhileTheConsumerKeepsUp)
{
    Ring ring(32, 32 * 64);
    const unsigned int total = 32 * 40000;
    const TwoThreadResult r = runProducerConsumer(ring, total, true);
    EXPECT_TRUE(r.inOrder);
    EXPECT_TRUE(r.stable);
    EXPECT_EQ(r.framesRead, total);
    EXPECT_EQ(r.lastFrame, total);
}

TEST(AudioRingBuffer, TwoThreadsStayInOrderThroughOverflows)
{
    LogCapture quiet;
    Ring ring(32, 32 * 8);
    const unsigned int total = 32 * 100000;
    const TwoThreadResult r = runProducerConsumer(ring, total, false);
    EXPECT_TRUE(r.inOrder);
    EXPECT_TRUE(r.stable);
    EXPECT_GT(r.framesRead, 0);
}
