/*
 * Runs the engine's audio mix one 20 ms chunk at a time and checks the programme, the source
 * levels and the sound sent to call guests. A test adds sources through the manager, feeds each a
 * chunk and calls tick(), which pulls from the sources and returns the mixed samples. The call
 * tests then run master_call_audio_tick, which passes on to the sinks what the audio ticks left
 * for them. The last test puts a Generator on manual time in place of the hand-made ticks and
 * records the programme at a network sender that can block.
 */
#include "calls/CallAudioMixer.h"
#include "calls/CallSinkList.h"
#include "core/EngineFactory.h"
#include "core/Generator.h"
#include "core/INDISender.h"
#include "core/Manager.h"
#include "core/Worker.h"
#include "sources/AVSource.h"
#include "tests/support/ManualClockTime.h"
#include "tests/support/TestAudioSources.h"
#include "tests/support/TestCallSink.h"
#include "tests/support/ToneTools.h"

#include <QThread>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <memory>
#include <vector>

namespace {

// One tick of sound: 882 stereo frames x 2 channels x 2 bytes = 3528, which is 20 ms at 44100
// frames a second.
constexpr int kBytes = 3528;
constexpr int kSamples = kBytes / 2;

// Drives the engine's audio tick by hand with sources the test feeds.
class AudioMix : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineFactory::reset();
        TestAudioSources::installMaker();
        EngineFactory::makeCallAudioMixer = []() -> ICallAudioMixer* { return new CallAudioMixer(); };
        // A call guest of room "A", "B" or "C".
        EngineFactory::setSourceMaker("CallSource", [](const QString&, const QString& name, const QVariant&) {
            auto* src = new AVSource("CALL", name);
            src->isCall = true;
            // Room "A" gives 0 and "C" gives 2, the numbers sinkFor() takes. The name must not be
            // empty, since its first character is read.
            src->callIndex = name.at(0).unicode() - 'A';
            src->setAudioPreviewMode(true);
            return TestAudioSources::made(src);
        });
        manager.reset(new Manager);
    }
    void TearDown() override
    {
        // The sink list is reached through a static call and outlives the fixture, so sinks left
        // in it would carry over into the next test.
        for (TestCallSink* s : sinks)
            CallSinkList::processList().remove(s);
        EngineFactory::reset();
    }

    AVSource* addAudio(const QString& name)
    {
        return qobject_cast<AVSource*>(manager->addSource("AUDIO", name + "#msp#" + name, QVariant()));
    }
    AVSource* addGuest(const QString& room, bool inConversation)
    {
        auto* src = qobject_cast<AVSource*>(manager->addSource("CALL", room, QVariant()));
        src->callActive = inConversation;
        return src;
    }
    static void feed(AVSource* src, const std::vector<int16_t>& stereo)
    {
        // The length is passed in bytes, two for each sample.
        src->setAudioBuffer(reinterpret_cast<char*>(const_cast<int16_t*>(stereo.data())),
                            static_cast<int>(stereo.size() * 2));
    }
    static void feedConstant(AVSource* src, int16_t value) { feed(src, ToneTools::constant(value, 882)); }

    // One audio tick; returns the programme.
    std::vector<int16_t> tick()
    {
        std::vector<int16_t> buffer(kSamples, 0);
        // The time goes up by 20 ms a call, from 0 at the first tick.
        manager->master_audio_tick(reinterpret_cast<char*>(buffer.data()), ticks * 20, 0, kBytes);
        ++ticks;
        return buffer;
    }
    TestCallSink* sinkFor(int room)
    {
        sinks.push_back(new TestCallSink(room));
        CallSinkList::processList().add(sinks.back());
        return sinks.back();
    }

    std::unique_ptr<Manager> manager;
    std::vector<TestCallSink*> sinks;
    unsigned long long ticks = 0;
};

// The level expected from a chunk's sum of squares. The root is divided by the full sample count,
// so a constant s gives s / 42 (the root of 1764 is 42) before the scaling to 32767.
double meterLevel(double volume, double sumOfSquares)
{
    return 20.0 * std::log10(volume * std::sqrt(sumOfSquares) / kSamples / 32767.0);
}

} // namespace

TEST_F(AudioMix, SourcesAddWithTheirVolumesAndClipAfterEachSource)
{
    struct Input
    {
        int16_t sample;
        double volume;
        bool muted;
    };
    struct Case
    {
        std::vector<Input> inputs; // in order of addition
        int16_t expected;
    };
    // Third case: 10000 x 0.5 = 5000, plus 999 gives 5999. Because the sum is clipped after each
    // source, the result can depend on the order of addition.
    const std::vector<Case> cases = {
        {{{20000, 1.0, false}, {20000, 1.0, false}}, 32767},
        {{{-20000, 1.0, false}, {-20000, 1.0, false}}, -32768},
        {{{10000, 0.5, false}, {999, 1.0, false}}, 5999},
        {{{1001, 0.5, false}}, 500},   // fraction dropped
        {{{-1001, 0.5, false}}, -500}, // toward zero
        {{{30000, 1.0, false}, {9000, 0.05, false}}, 30000}, // below 0.1 adds nothing
        {{{30000, 1.0, false}, {9000, 1.0, true}}, 30000},   // muted adds nothing
        // Clipped after each source: 32767 - 20000, not 40000 - 20000.
        {{{20000, 1.0, false}, {20000, 1.0, false}, {-20000, 1.0, false}}, 12767},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        QList<AVSource*> sources;
        for (const Input& in : k.inputs) {
            // The case number is part of the name, so no two cases share a source name.
            AVSource* src = addAudio(QString("s%1_%2").arg(n).arg(sources.size()));
            src->setVolume(in.volume);
            if (in.muted)
                src->mute();
            feedConstant(src, in.sample);
            sources.append(src);
        }
        const std::vector<int16_t> programme = tick();
        EXPECT_EQ(programme[0], k.expected);
        // The first and last samples belong to different channels, so both are checked.
        EXPECT_EQ(programme[kSamples - 1], k.expected);
        for (int i = 0; i < sources.size(); ++i) {
            // -200 is the level of a source left out of the mix. It is there after a single tick,
            // with no wait for a regular measurement.
            if (k.inputs[i].volume < 0.1 || k.inputs[i].muted)
                EXPECT_FLOAT_EQ(sources[i]->getLevel(), -200.0f);
            const QString name = QString("s%1_%2").arg(n).arg(i);
            // The manager serves all the cases, so the sources of this one must go before the next
            // is mixed.
            manager->delSource(name + "#msp#" + name);
        }
        ++n;
    }
}

TEST_F(AudioMix, LevelsAreMeasuredOnThe5thTickAndEvery4thAfter)
{
    AVSource* src = addAudio("mic");
    src->setVolume(0.8);
    std::vector<float> levels;
    for (int t = 1; t <= 14; ++t) {
        // Each tick has its own value, so the level shows which tick it was measured on.
        feedConstant(src, static_cast<int16_t>(100 * t));
        tick();
        levels.push_back(src->getLevel());
    }
    auto expectedAt = [](int t) {
        const double s = 100.0 * t;
        return static_cast<float>(meterLevel(0.8, s * s * kSamples));
    };
    // Until the first measurement the level stays at its starting value.
    for (int t = 1; t <= 4; ++t)
        EXPECT_FLOAT_EQ(levels[t - 1], -108.0f) << "tick " << t;
    for (int t = 5; t <= 14; ++t) {
        // Between measurements the last one holds: tick 12 still shows the level of tick 9, from
        // the value 900.
        const int lastMeter = t >= 13 ? 13 : t >= 9 ? 9 : 5;
        EXPECT_FLOAT_EQ(levels[t - 1], expectedAt(lastMeter)) << "tick " << t;
    }
}

TEST_F(AudioMix, FullScaleSquareWavePassesUnchangedAndMeters)
{
    AVSource* src = addAudio("square");
    std::vector<int16_t> square(kSamples);
    // i / 2 is the frame number, so both channels of a frame have the same sign and the wave flips
    // at every frame.
    for (int i = 0; i < kSamples; ++i)
        square[i] = (i / 2) % 2 ? -32767 : 32767;
    for (int t = 1; t <= 5; ++t) {
        feed(src, square);
        EXPECT_EQ(tick(), square) << "tick " << t;
    }
    // 20 x log10(sqrt(1764) / 1764)
    EXPECT_NEAR(src->getLevel(), -32.46, 0.01);
}

TEST_F(AudioMix, SilentChunkMetersMinusInfinity)
{
    AVSource* src = addAudio("silence");
    // Five ticks, because the first measurement comes on the fifth. The logarithm of zero then
    // gives minus infinity, not the -200 of a muted source.
    for (int t = 1; t <= 5; ++t) {
        feedConstant(src, 0);
        tick();
    }
    EXPECT_TRUE(std::isinf(src->getLevel()) && src->getLevel() < 0);
}

TEST_F(AudioMix, SourceWithoutAChunkAddsNothingAndKeepsItsLevel)
{
    AVSource* fed = addAudio("fed");
    AVSource* starved = addAudio("starved");
    // A level set by hand that outlasts the fifth tick shows that a source with no chunk is not
    // measured.
    starved->setLevel(-12.0f);
    for (int t = 1; t <= 5; ++t) {
        feedConstant(fed, 1234);
        EXPECT_EQ(tick()[7], 1234);
    }
    EXPECT_FLOAT_EQ(starved->getLevel(), -12.0f);
}

TEST_F(AudioMix, DelayIsAppliedAtThePull)
{
    AVSource* src = addAudio("delayed");
    src->addAudioDelay(40); // two chunks
    std::vector<int16_t> heard;
    for (int t = 1; t <= 4; ++t) {
        // Chunk t holds the value t, so the list of heard values reads as chunk numbers, with 0
        // for silence.
        feedConstant(src, static_cast<int16_t>(t));
        heard.push_back(tick()[0]);
    }
    EXPECT_EQ(heard, (std::vector<int16_t>{0, 0, 1, 2}));

    // Undo: the two chunks built up are skipped at the next pull.
    src->addAudioDelay(0);
    for (int t = 5; t <= 7; ++t) {
        feedConstant(src, static_cast<int16_t>(t));
        heard.push_back(tick()[0]);
    }
    // Chunks 3 and 4 were still waiting when the delay was taken away; tick 5 passes over them and
    // plays chunk 5 at once.
    EXPECT_EQ(heard, (std::vector<int16_t>{0, 0, 1, 2, 5, 6, 7}));
}

TEST_F(AudioMix, GuestsGetTheCommonMixPlusTheOtherRoomsGuests)
{
    TestCallSink* sinkA = sinkFor(0);
    TestCallSink* sinkB = sinkFor(1);
    TestCallSink* sinkC = sinkFor(2);

    AVSource* programme = addAudio("programme");
    AVSource* muted = addAudio("muted");
    AVSource* quiet = addAudio("quiet");
    muted->mute();
    quiet->setVolume(0.05);
    // One guest in conversation is enough to turn the call output on. B and C are not in
    // conversation, yet B's sound still reaches the other rooms.
    AVSource* guestA = addGuest("A", true);
    AVSource* guestB = addGuest("B", false);
    AVSource* guestC = addGuest("C", false);
    guestB->setVolume(0.5);
    guestC->mute();

    feedConstant(programme, 1000);
    feedConstant(muted, 5000);
    feedConstant(quiet, 7000);
    feedConstant(guestA, 300);
    feedConstant(guestB, 2000);
    feedConstant(guestC, 4000);
    // The guests are in the programme; the muted guest and sources are not.
    EXPECT_EQ(tick()[0], 1000 + 300 + 1000);
    EXPECT_TRUE(manager->isCallOutputActive());
    EXPECT_FLOAT_EQ(guestC->getLevel(), -200.0f);

    // One audio tick feeds two call ticks 10 ms apart: its 3528 bytes leave as two blocks of 1764.
    manager->master_call_audio_tick(0);
    manager->master_call_audio_tick(10);
    ASSERT_EQ(sinkA->received().size(), 2);
    ASSERT_EQ(sinkB->received().size(), 2);
    ASSERT_EQ(sinkC->received().size(), 2);
    EXPECT_EQ(sinkA->received().at(0).size(), 1764);
    // common 1000; guests A 300 x 1, B 2000 x 0.5, C 4000 x 0 (muted)
    for (int block = 0; block < 2; ++block) {
        // Room A's sum leaves out its own guest's 300, so that guest does not hear itself.
        EXPECT_EQ(sinkA->sample(block, 0), 1000 + 1000 + 0);
        EXPECT_EQ(sinkB->sample(block, 881), 1000 + 300 + 0);
        EXPECT_EQ(sinkC->sample(block, 500), 1000 + 300 + 1000);
    }
    // Nothing more waits: the next call tick sends nothing.
    manager->master_call_audio_tick(20);
    EXPECT_EQ(sinkA->received().size(), 2);
}

TEST_F(AudioMix, NoCommonMixBeforeAConversationStarts)
{
    TestCallSink* sinkA = sinkFor(0);
    AVSource* programme = addAudio("programme");
    AVSource* guestA = addGuest("A", false);
    feedConstant(programme, 1000);
    feedConstant(guestA, 300);
    EXPECT_EQ(tick()[0], 1300); // the waiting guest is still heard in the programme
    EXPECT_FALSE(manager->isCallOutputActive());
    manager->master_call_audio_tick(0);
    EXPECT_TRUE(sinkA->received().isEmpty());

    // The flag is changed directly on the source, and the call output has followed it by the end
    // of the next tick, both on and off.
    guestA->callActive = true;
    feedConstant(programme, 1000);
    tick();
    EXPECT_TRUE(manager->isCallOutputActive());
    guestA->callActive = false;
    tick();
    EXPECT_FALSE(manager->isCallOutputActive());
}

namespace {

// The programme as the network sender receives it: each chunk's clock time
// and its samples. The first chunk holds the audio worker until released,
// as a slow output would.
class HeldSoundTap : public INDISender
{
public:
    struct Chunk
    {
        unsigned long long time;
        std::vector<int16_t> samples;
    };
    bool init(int, int, int) override { return true; }
    void sendVideoFrame(PixelBuffer*) override {}
    // Stores the chunk before waiting, so that waitChunks() can see it while the caller is still
    // held. The samples are copied because the buffer belongs to the caller. The wait gives up the
    // mutex, which lets the test thread look at the chunks and call release().
    void sendAudioBuffer(char* pcm, int bytes, unsigned long long time, unsigned long long) override
    {
        std::unique_lock<std::mutex> l(m);
        const auto* s = reinterpret_cast<const int16_t*>(pcm);
        chunks.push_back({time, std::vector<int16_t>(s, s + bytes / 2)});
        cv.notify_all();
        cv.wait(l, [&] { return !hold; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m);
        // The hold is never set again, so chunks after the release pass straight through.
        hold = false;
        cv.notify_all();
    }
    // Waits for n chunks in total since the start, not n new ones, and returns false after ten
    // seconds.
    bool waitChunks(size_t n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return chunks.size() >= n; });
    }
    std::vector<Chunk> snapshot()
    {
        std::lock_guard<std::mutex> l(m);
        return chunks;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<Chunk> chunks;
    bool hold = true;
};

}

// The audio clock on the test's time with the engine's mix behind it: an
// output that holds the first tick for 130 ms costs no sound. The chunks
// come out once each, in order, with their own times; a source's sound in
// the order it was written; silence once its ring is empty.
TEST_F(AudioMix, LostTicksAreMadeUpFromTheSourcesInOrder)
{
    AVSource* a = addAudio("a");
    // All ten chunks are written before the clock starts, so they wait in the source and cover the
    // ticks from 0 to 180 ms.
    addAudio("b"); // never fed: adds silence
    for (int k = 1; k <= 10; ++k)
        feedConstant(a, int16_t(100 * k));
    auto* tap = new HeldSoundTap;
    EngineFactory::makeNDISender = [tap]() -> INDISender* { return tap; };
    ASSERT_TRUE(manager->turnNDIOutput());

    auto* time = new ManualClockTime;
    {
        Generator clock(0, 50, manager.get(), nullptr, time);
        // The clock is started only once its worker reports ready.
        while (clock.worker->ready.load() != 1)
            QThread::usleep(100);
        clock.start();
        time->waitIdle();
        ASSERT_TRUE(tap->waitChunks(1)); // the tick at 0, held
        // Six ticks fall due while the output holds the one at 0.
        for (long long t = 20; t <= 120; t += 20)
            time->advanceTo(t);
        time->advanceTo(130);
        tap->release();
        // Seven chunks are the held one and the six that fell due meanwhile.
        ASSERT_TRUE(tap->waitChunks(7));
        // On time again: one firing at a time, each waited for.
        for (long long t = 140; t <= 240; t += 20) {
            time->advanceTo(t);
            // The tick at 0 counts too, so time 140 means 140 / 20 + 1 = 8 chunks.
            ASSERT_TRUE(tap->waitChunks(size_t(t / 20 + 1)));
        }
        const ClockCounts counts = clock.counts();
        // Five of the six ticks due during the hold were skipped and all five made up; the on-time
        // ticks after it add to neither count.
        EXPECT_EQ(counts.skipped, 5u);
        EXPECT_EQ(counts.caughtUp, 5u);
        clock.requestInterruption();
        // The thread must have ended before the clock goes out of scope at the end of this block.
        clock.wait();
    }

    const std::vector<HeldSoundTap::Chunk> chunks = tap->snapshot();
    ASSERT_EQ(chunks.size(), 13u); // 0 to 240 ms
    for (size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE(i);
        // A chunk made up late still carries the time it was due, not the time it was sent.
        EXPECT_EQ(chunks[i].time, 20u * i);
        ASSERT_EQ(chunks[i].samples.size(), size_t(kSamples));
        // Index 9 is the last written chunk, with 1000; from index 10, at 200 ms, the source is
        // empty and silence follows.
        const int16_t expected = i < 10 ? int16_t(100 * (i + 1)) : 0;
        EXPECT_EQ(chunks[i].samples.front(), expected);
        EXPECT_EQ(chunks[i].samples.back(), expected);
    }
}
