// A room's guest as an engine source: the empty-room picture, the guest's
// pictures and sound once the conversation is up, the programme and the
// mix-minus to the guest only while it is, and shutdown.
#include "calls/CallAudioMixer.h"
#include "calls/CallSource.h"
#include "tests/support/RecordingCallClient.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

struct Source
{
    RecordingCallClient client;
    std::unique_ptr<CallSource> source;
    explicit Source(int room, const char* name = "A") : source(new CallSource(room, name, &client)) {}
};

// Pushes the programme picture and one mix-minus block, as the panel and the
// mixer would.
void sendOutgoing(CallSource* source)
{
    std::vector<unsigned char> picture(size_t(960) * 540 * 4, 7);
    source->sendVideoBuffer(picture.data(), int(picture.size()), 960, 540);
    std::vector<char> block(1764, 1);
    source->sendAudioBuffer(block.data(), int(block.size()));
}

} // namespace

TEST(CallSource, ANewSourceWaitsWithTheEmptyRoomPictureAndCountsAsSound)
{
    Source s(1, "B");
    CallSource* src = s.source.get();
    EXPECT_EQ(CallSource::kStubWidth, src->width);
    EXPECT_EQ(CallSource::kStubHeight, src->height);
    EXPECT_TRUE(src->getHasAudio());
    EXPECT_TRUE(src->isCall);
    EXPECT_EQ(1, src->callIndex);
    EXPECT_FALSE(src->callActive);
    EXPECT_EQ(QString("B"), src->getTitle());
    EXPECT_TRUE(src->getAudioPreviewMode());
    EXPECT_FALSE(src->isShutdown());
    EXPECT_TRUE(CallSource::getAllCalls().contains(src));

    // Nothing goes to the guest before the conversation.
    sendOutgoing(src);
    EXPECT_EQ(0, s.client.pictureCount());
    EXPECT_EQ(0, s.client.audioBlocks);
}

TEST(CallSource, TheConversationBringsTheGuestInAndTheProgrammeOut)
{
    Source s(0);
    CallSource* src = s.source.get();
    src->onConversationStart();
    EXPECT_TRUE(src->callActive);

    // One 10 ms block of the guest's sound is 441 frames in the ring.
    const int before = src->availableAudioFrames();
    std::vector<unsigned char> pcm(1764, 3);
    ASSERT_TRUE(s.client.deliverSound(pcm.data(), int(pcm.size())));
    EXPECT_EQ(before + 441, src->availableAudioFrames());

    // A phone held upright: the frame follows the guest's size.
    std::vector<unsigned char> portrait(size_t(480) * 640 * 4, 200);
    ASSERT_TRUE(s.client.deliverPicture(portrait.data(), 480, 640));
    EXPECT_EQ(480, src->width);
    EXPECT_EQ(640, src->height);

    sendOutgoing(src);
    int w = 0, h = 0;
    EXPECT_EQ(1, s.client.pictureCount());
    EXPECT_EQ(960 * 540 * 4, s.client.picture(&w, &h).size());
    EXPECT_EQ(960, w);
    EXPECT_EQ(540, h);
    EXPECT_EQ(1, s.client.audioBlocks);
    EXPECT_EQ(1764, s.client.lastAudioBytes);

    // The room's "End call" shows the stub; the outgoing path stays open.
    src->showStub();
    EXPECT_EQ(CallSource::kStubWidth, src->width);
    sendOutgoing(src);
    EXPECT_EQ(2, s.client.pictureCount());
    EXPECT_EQ(2, s.client.audioBlocks);
}

TEST(CallSource, PicturesThatDoNotMatchTheirSizeNeverReachTheClient)
{
    Source s(0);
    s.source->onConversationStart();
    std::vector<unsigned char> picture(size_t(960) * 540 * 4);
    struct Case
    {
        int bytes, width, height;
    } cases[] = {
        {960 * 540 * 4 - 1, 960, 540}, // one byte short
        {960 * 540 * 4, 1920, 1080},   // claims more than it holds
        {960 * 540 * 4, 960, 0},
        {0, 0, 0},
    };
    for (const Case& c : cases)
        s.source->sendVideoBuffer(picture.data(), c.bytes, c.width, c.height);
    s.source->sendVideoBuffer(nullptr, 960 * 540 * 4, 960, 540);
    EXPECT_EQ(0, s.client.pictureCount());
}

TEST(CallSource, ShutdownEndsTheConversationOnce)
{
    Source s(2, "C");
    CallSource* src = s.source.get();
    QSignalSpy shut(src, &CallSource::onShutdown);
    src->onConversationStart();
    src->shutdown();

    EXPECT_TRUE(src->isShutdown());
    EXPECT_TRUE(src->isCallShutdown());
    EXPECT_FALSE(src->callActive);
    EXPECT_FALSE(CallSource::getAllCalls().contains(src));
    EXPECT_EQ(1, s.client.cancels);
    EXPECT_EQ(1, shut.count());
    sendOutgoing(src);
    EXPECT_EQ(0, s.client.pictureCount());
    EXPECT_EQ(0, s.client.audioBlocks);
}

TEST(CallSource, TheMixMinusLeavesOutTheRoomsOwnGuest)
{
    CallAudioMixer mixer;
    struct Heard : RecordingCallClient
    {
        std::vector<int16_t> last;
        void pushAudioData(const void* pcm, int bytes) override
        {
            RecordingCallClient::pushAudioData(pcm, bytes);
            const int16_t* s = static_cast<const int16_t*>(pcm);
            last.assign(s, s + bytes / 2);
        }
    };
    Heard clientA, clientB;
    CallSource a(0, "A", &clientA), b(1, "B", &clientB);
    a.onConversationStart();
    b.onConversationStart();

    auto block = [](int16_t value) {
        std::vector<unsigned int> v(441, (unsigned int)(uint16_t(value)) | ((unsigned int)(uint16_t(value)) << 16));
        return v;
    };
    std::vector<unsigned int> common = block(100), guestA = block(1000), guestB = block(3000);
    mixer.writeCallInput(0, guestA.data(), 441, 1.0);
    mixer.writeCallInput(1, guestB.data(), 441, 0.5);
    mixer.writeCommonMix(common.data(), 441);
    mixer.mixAndSend();

    ASSERT_EQ(882u, clientA.last.size());
    ASSERT_EQ(882u, clientB.last.size());
    // Room A: the programme and guest B at B's volume; room B: the programme
    // and guest A.
    EXPECT_EQ(100 + 1500, clientA.last[0]);
    EXPECT_EQ(100 + 1000, clientB.last[0]);
    a.shutdown();
    b.shutdown();
}
