#include "sources/AVSource.h"
#include "sources/MOVGrabber.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Sources of a type that brings no grabber: the test is the producer.
AVSource* makeSource()
{
    return new AVSource("DSLR", "test");
}

// Writes `count` chunks; every frame of chunk k holds the value first + k.
void writeChunks(AVSource& src, unsigned int first, int count)
{
    for (int k = 0; k < count; ++k) {
        std::vector<unsigned int> chunk(AVSource::kChunkFrames, first + k);
        src.setAudioBuffer(reinterpret_cast<char*>(chunk.data()), AVSource::kChunkFrames * 4);
    }
}

// The chunk value of the next pull, or -1 for no chunk.
long long pull(AVSource& src)
{
    unsigned int* c = nullptr;
    if (!src.readAudioChunk(&c))
        return -1;
    const long long v = c[0];
    src.releaseAudioChunk();
    return v;
}

} // namespace

TEST(AVSource, VolumeMuteAndLevelStartValues)
{
    std::unique_ptr<AVSource> src(makeSource());
    EXPECT_FLOAT_EQ(src->getLevel(), -108.0f);
    EXPECT_DOUBLE_EQ(src->getVolume(), 1.0);
    EXPECT_FALSE(src->getAudioPreviewMode());
    EXPECT_FALSE(src->getHasAudio());

    src->setVolume(0.7);
    src->mute();
    EXPECT_TRUE(src->isMuted());
    EXPECT_DOUBLE_EQ(src->getVolume(), 0.0);
    src->unmute();
    EXPECT_DOUBLE_EQ(src->getVolume(), 0.7);
}

TEST(AVSource, DelayWithholdsChunksThenUndoingItSkipsThem)
{
    std::unique_ptr<AVSource> src(makeSource());
    writeChunks(*src, 0, 30);

    src->addAudioDelay(200);
    EXPECT_EQ(src->getPendingChunks(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pull(*src), -1) << "pull " << i;
    EXPECT_EQ(pull(*src), 0); // the oldest waiting chunk

    src->addAudioDelay(0);
    EXPECT_EQ(src->getPendingChunks(), -10);
    EXPECT_EQ(src->getDelayMs(), -200);
    // The ten chunks built up (1-10) are skipped: the source is back on time.
    EXPECT_EQ(pull(*src), 11);
    EXPECT_EQ(src->getPendingChunks(), 0);
    EXPECT_EQ(pull(*src), 12);
}

TEST(AVSource, UndoingADelayWithTooLittleWaitingGoesOnAtLaterPulls)
{
    std::unique_ptr<AVSource> src(makeSource());
    src->addAudioDelay(200);
    for (int i = 0; i < 10; ++i)
        pull(*src);
    writeChunks(*src, 0, 5);
    src->addAudioDelay(0);

    EXPECT_EQ(pull(*src), -1);
    EXPECT_EQ(src->getPendingChunks(), -5);
    writeChunks(*src, 5, 10);
    EXPECT_EQ(pull(*src), 10); // 5-9 skipped
    EXPECT_EQ(pull(*src), 11);
}

TEST(AVSource, DelayChanges)
{
    struct Case
    {
        int pendingBefore; // set by a first delay (ms), 0 for none
        int ms;
        int pendingAfter;
        bool refused;
    };
    const std::vector<Case> cases = {
        {0, 130, 6, false},   // 6.5 chunks truncated
        {0, 19, 0, false},
        {0, 0, 0, false},     // no delay to undo: nothing changes
        {60, 80, 3, true},    // a change is still pending
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << k.pendingBefore << " then " << k.ms);
        std::unique_ptr<AVSource> src(makeSource());
        if (k.pendingBefore)
            src->addAudioDelay(k.pendingBefore);
        LogCapture log;
        EXPECT_EQ(src->addAudioDelay(k.ms), !k.refused);
        EXPECT_EQ(src->getPendingChunks(), k.pendingAfter);
        EXPECT_EQ(log.linesStartingWith("skip add delay - other are working").size(), k.refused ? 1 : 0);
    }
}

TEST(AVSource, AudioBufferTakesWholeFramesOnly)
{
    std::unique_ptr<AVSource> src(makeSource());
    std::vector<char> bytes(AVSource::kChunkFrames * 4 + 3, 1);
    src->setAudioBuffer(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(src->availableAudioFrames(), AVSource::kChunkFrames);
}

// The ring is sized for the longest delay the volume strip offers (960 ms)
// with the producers that keep the most in it: a movie player tops its
// movie's smaller ring up to a second ahead, a capture writes in real time
// in staging blocks of up to 61,440 bytes. Nothing is dropped and every
// chunk comes in order.
TEST(AVSource, LongestDelayLosesNothingWhateverTheProducer)
{
    const int blockChunks = 61440 / 4 / AVSource::kChunkFrames + 1;
    struct Case { const char* producer; bool movie; };
    for (const Case& c : {Case{"movie player", true}, Case{"capture", false}}) {
        SCOPED_TRACE(c.producer);
        // A movie source whose file is missing: its ring is the movie's, and
        // the test is its producer.
        std::unique_ptr<AVSource> src(c.movie ? new AVSource("VIDEO", "/nonexistent/movie.mp4") : makeSource());
        ASSERT_EQ(src->audioRingFrames(), c.movie ? AVSource::kMovieRingFrames : AVSource::kRingFrames);
        LogCapture log;
        ASSERT_TRUE(src->addAudioDelay(960));
        unsigned int written = 0;
        long long expected = 0;
        for (int tick = 0; tick < 600; ++tick) {
            if (c.movie) {
                while (src->availableAudioFrames() < MOVGrabber::kAheadFrames) {
                    writeChunks(*src, written, blockChunks);
                    written += unsigned(blockChunks);
                }
            } else if (tick % blockChunks == 0) {
                // A block's worth of sound, a block late.
                writeChunks(*src, written, blockChunks);
                written += unsigned(blockChunks);
            }
            const long long got = pull(*src);
            if (tick < 48) {
                EXPECT_EQ(got, -1) << "tick " << tick;
                continue;
            }
            ASSERT_EQ(got, expected) << "tick " << tick;
            ++expected;
        }
        EXPECT_TRUE(log.linesStartingWith("overflow").isEmpty());
    }
}
