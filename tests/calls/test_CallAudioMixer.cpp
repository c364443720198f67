/*
 * Feeds a call mixer with programme and guest sound and checks the block that each room's sink
 * receives. A room gets the programme plus the weighted guests of the other rooms, never its own
 * guest, limited to the 16-bit range. The tests write the programme and guest blocks first and
 * then call mixAndSend, which sends only once a full 441 frames of programme are waiting. Sinks
 * keep the blocks they receive, so counts add up over several rounds.
 */
#include "calls/CallAudioMixer.h"
#include "calls/CallSinkList.h"
#include "tests/support/TestCallSink.h"
#include "tests/support/ToneTools.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A mixer with its own destinations, one test sink per room.
struct Rooms
{
    // Declared before the mixer, which is built with its address and so must be destroyed first.
    CallSinkList list;
    std::unique_ptr<CallAudioMixer> mixer{new CallAudioMixer(&list)};
    TestCallSink sinks[3] = {TestCallSink(0), TestCallSink(1), TestCallSink(2)};

    Rooms()
    {
        for (TestCallSink& s : sinks)
            list.add(&s);
    }
    // One frame is a left and right 16-bit sample, passed as one unsigned int; hence the cast, and
    // a count in frames rather than samples.
    void common(int16_t value, int frames = 441)
    {
        auto v = ToneTools::constant(value, frames);
        mixer->writeCommonMix(reinterpret_cast<unsigned int*>(v.data()), frames);
    }
    void guest(int room, int16_t value, double volume, int frames = 441)
    {
        auto v = ToneTools::constant(value, frames);
        mixer->writeCallInput(room, reinterpret_cast<unsigned int*>(v.data()), frames, volume);
    }
};

} // namespace

TEST(CallAudioMixer, EachRoomHearsTheProgrammeAndTheOtherRoomsGuests)
{
    struct Case
    {
        int16_t common;
        int16_t g[3];
        double w[3];
        bool fed[3];       // a room whose ring stays empty counts as silent
        int16_t expected[3];
    };
    // With guests 10, 20 and 40 at volumes 1.0, 0.5 and 0.25, the rooms add 10, 10 and 10. Each
    // room takes 100 plus the two that are not its own, which is 120. In the loud case 32000 +
    // 2000 is 34000 and is held at 32767, while room A, whose guest it is, stays at 32000.
    const std::vector<Case> cases = {
        {500, {1000, 0, 0}, {1.0, 1.0, 1.0}, {true, true, true}, {500, 1500, 1500}},
        {0, {1001, 0, 0}, {0.5, 1.0, 1.0}, {true, true, true}, {0, 500, 500}},      // fraction dropped
        {0, {-1001, 0, 0}, {0.5, 1.0, 1.0}, {true, true, true}, {0, -500, -500}},   // toward zero
        {32000, {2000, 0, 0}, {1.0, 1.0, 1.0}, {true, true, true}, {32000, 32767, 32767}},
        {-32000, {-2000, 0, 0}, {1.0, 1.0, 1.0}, {true, true, true}, {-32000, -32768, -32768}},
        {100, {5000, 0, 0}, {0.0, 1.0, 1.0}, {true, true, true}, {100, 100, 100}},  // muted guest
        {100, {10, 20, 40}, {1.0, 0.5, 0.25}, {true, true, true}, {120, 120, 120}},
        {100, {10, 20, 4000}, {1.0, 1.0, 1.0}, {true, true, false}, {120, 110, 130}}, // room C silent
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n++);
        // A new mixer for each case, so no sound left in a ring reaches the next one.
        Rooms rooms;
        rooms.common(k.common);
        for (int r = 0; r < 3; ++r)
            if (k.fed[r])
                rooms.guest(r, k.g[r], k.w[r]);
        rooms.mixer->mixAndSend();
        for (int r = 0; r < 3; ++r) {
            ASSERT_EQ(rooms.sinks[r].received().size(), 1) << "room " << r;
            // 441 frames of 2 channels with 2 bytes each make 1764 bytes.
            EXPECT_EQ(rooms.sinks[r].received().at(0).size(), 1764);
            EXPECT_EQ(rooms.sinks[r].sample(0, 0), k.expected[r]) << "room " << r;
            // The block holds 882 samples, so index 881 is the last one; with constant input, the
            // first and last must agree.
            EXPECT_EQ(rooms.sinks[r].sample(0, 881), k.expected[r]) << "room " << r;
        }
    }
}

TEST(CallAudioMixer, TooLittleProgrammeSendsNothingAndLeavesTheRings)
{
    Rooms rooms;
    // One frame short of a block.
    rooms.common(500, 440);
    rooms.guest(1, 1000, 1.0);
    rooms.mixer->mixAndSend();
    for (TestCallSink& s : rooms.sinks)
        EXPECT_TRUE(s.received().isEmpty());

    // The guest's block waited for the programme's.
    rooms.common(500, 1);
    // 440 + 1 frames complete the block. Room 0 then hears 500 + 1000 = 1500, which it could not
    // if the first call had used up the guest's sound.
    rooms.mixer->mixAndSend();
    ASSERT_EQ(rooms.sinks[0].received().size(), 1);
    EXPECT_EQ(rooms.sinks[0].sample(0, 0), 1500);
}

TEST(CallAudioMixer, OnlyLiveSinksOfKnownRoomsGetBlocks)
{
    Rooms rooms;
    TestCallSink stray(5);
    rooms.list.add(&stray);
    rooms.sinks[2].shutdown = true;
    // The null pointer also shows that the room number is checked before the samples are read.
    rooms.mixer->writeCallInput(3, nullptr, 441, 1.0); // no such room: ignored
    // Even a silent programme is needed, since without its frames no sink would get a block.
    rooms.common(0);
    rooms.mixer->mixAndSend();
    EXPECT_EQ(rooms.sinks[0].received().size(), 1);
    EXPECT_EQ(rooms.sinks[1].received().size(), 1);
    EXPECT_TRUE(rooms.sinks[2].received().isEmpty());
    EXPECT_TRUE(stray.received().isEmpty());

    rooms.list.remove(&rooms.sinks[0]);
    rooms.common(0);
    rooms.mixer->mixAndSend();
    // Still 1 from the first round, because the removed sink got nothing more, while room 1 has
    // reached 2.
    EXPECT_EQ(rooms.sinks[0].received().size(), 1);
    EXPECT_EQ(rooms.sinks[1].received().size(), 2);
}

TEST(CallAudioMixer, TwoGuestsEachGetTheirOwnRoomsMixMinus)
{
    Rooms rooms;
    // Distinct tones per guest: each room hears the other guest, not itself.
    auto toneA = ToneTools::sine(700, 8000, 441);
    auto toneB = ToneTools::sine(1500, 8000, 441);
    rooms.mixer->writeCallInput(0, reinterpret_cast<unsigned int*>(toneA.data()), 441, 1.0);
    rooms.mixer->writeCallInput(1, reinterpret_cast<unsigned int*>(toneB.data()), 441, 1.0);
    rooms.common(0);
    rooms.mixer->mixAndSend();
    // The copies keep the bytes alive for the sample pointers taken from them below.
    const QByteArray a = rooms.sinks[0].received().at(0);
    const QByteArray b = rooms.sinks[1].received().at(0);
    const auto* sa = reinterpret_cast<const int16_t*>(a.constData());
    const auto* sb = reinterpret_cast<const int16_t*>(b.constData());
    // The third argument is a frequency and the last number an amplitude limit. Of a tone written
    // at 8000, the other guest's must stay above 6000 and the room's own below 1500.
    EXPECT_GT(ToneTools::toneAmplitude(sa, 441, 1500), 6000);
    EXPECT_LT(ToneTools::toneAmplitude(sa, 441, 700), 1500);
    EXPECT_GT(ToneTools::toneAmplitude(sb, 441, 700), 6000);
    EXPECT_LT(ToneTools::toneAmplitude(sb, 441, 1500), 1500);
}
