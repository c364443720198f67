// The call client without a guest on the other end: offers written here,
// answered by the real webrtcbin with ICE on 127.0.0.1 only and no STUN, so
// nothing leaves the machine.
#include "calls/ManagerImpl.h"
#include "core/SettingsManager.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCallOffer.h"
#include "tests/support/TestEnv.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Later candidates can name an offer by its ufrag, so giving two offers different ones lets a test
// say which offer a candidate belongs to.
std::string offer(bool withVideo, const std::string& ufrag = "AbCd")
{
    return TestCallOffer::sdp(withVideo, ufrag);
}

// Counts the media sections. The newline in the pattern ties a match to the start of a line, and
// going on from pos + 1 steps past the match just counted.
int mediaLines(const std::string& sdp)
{
    int n = 0;
    for (size_t pos = sdp.find("\nm="); pos != std::string::npos; pos = sdp.find("\nm=", pos + 1))
        ++n;
    return n;
}

// A client with its three callbacks recorded in order.
class ManagerImplTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SettingsManager::setGlobalSettingsFilePath(TestEnv::home() + "/mixer.ini");
        SettingsManager settings("Calls");
        settings.setValue("IceServers", "");
        settings.setValue("IceLocalAddresses", "127.0.0.1");
        settings.setValue("IceTcp", false);
        log.reset(new LogCapture);
        client.reset(new zvrtc::ManagerImpl);
        // Every callback adds to the one events list under the mutex, so the order between states,
        // answer and candidates can be checked afterwards. The SDP and candidate texts go into
        // lists of their own.
        client->init(
            [this](const std::string& mid, int index, const std::string& candidate) {
                QMutexLocker lock(&mutex);
                events << QString("ice %1 %2").arg(QString::fromStdString(mid)).arg(index);
                candidates.push_back(candidate);
            },
            [this](const std::string& sdp) {
                QMutexLocker lock(&mutex);
                events << "answer";
                answers.push_back(sdp);
            },
            [this](int state) {
                QMutexLocker lock(&mutex);
                events << QString("state %1").arg(state);
            });
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order of declaration, so left alone the mutex and the
        // lists would go before the client whose callbacks use them. Resetting the client here
        // ends it while they, and the log capture, still exist.
        client.reset();
        log.reset();
    }

    // A list of its own: a shared copy would let the client's next append
    // reallocate what this thread still holds.
    QStringList recorded()
    {
        QMutexLocker lock(&mutex);
        QStringList copy;
        copy.reserve(events.size());
        for (const QString& e : events)
            copy << e;
        return copy;
    }
    std::vector<std::string> recordedCandidates()
    {
        QMutexLocker lock(&mutex);
        return candidates;
    }
    std::vector<std::string> recordedAnswers()
    {
        QMutexLocker lock(&mutex);
        return answers;
    }
    // Counts from the start of the test, not from this call, so the answer to a second offer needs
    // a count of 2. The lock is held only inside recorded(), which leaves the callbacks free to
    // append between polls.
    bool waitFor(const QString& event, int count = 1)
    {
        return EventWait::spinUntil([&] { return recorded().count(event) >= count; }, 20000);
    }

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<zvrtc::ManagerImpl> client;
    QMutex mutex;
    QStringList events;
    std::vector<std::string> answers;
    std::vector<std::string> candidates;
};

} // namespace

TEST_F(ManagerImplTest, AnswersAnOfferAndReportsItsCandidatesAfterTheAnswer)
{
    EXPECT_FALSE(client->isOfferReceived());
    ASSERT_TRUE(client->receiveOffer(offer(true)));
    ASSERT_TRUE(waitFor("state 0"));
    ASSERT_TRUE(EventWait::spinUntil([&] { return recorded().filter("ice").size() > 0; }, 20000));
    const QStringList e = recorded();
    // Taking the offer reports state 3 and setting the answer as local description state 0; the
    // answer goes out after that, and the candidates last.
    EXPECT_EQ("state 3", e.first());
    const int answer = e.indexOf("answer");
    // indexOf gives -1 for a missing event, and -1 would pass below as earlier than the first
    // candidate.
    ASSERT_GE(answer, 0);
    EXPECT_LT(e.indexOf("state 0"), answer) << "stable comes with the local description, before it is handed on";
    EXPECT_LT(answer, e.indexOf(QRegExp("ice.*"))) << "a candidate went out before the answer";
    EXPECT_TRUE(e.contains("ice 0 0")) << e.join(", ").toStdString();
    const std::vector<std::string> c = recordedCandidates();
    EXPECT_NE(std::string::npos, c.front().find("127.0.0.1"));
    // Position 0 means the text begins with "candidate:", with no "a=" in front.
    EXPECT_EQ(0u, c.front().find("candidate:"));

    const std::string sdp = recordedAnswers().front();
    EXPECT_EQ(2, mediaLines(sdp));
    // The offer's constrained-baseline H.264 and Opus, at the offer's payloads.
    EXPECT_NE(std::string::npos, sdp.find("a=rtpmap:102 H264/90000")) << sdp;
    EXPECT_NE(std::string::npos, sdp.find("a=rtpmap:111 OPUS/48000/2")) << sdp;
    // With this header extension agreed, a sender may leave its pictures unturned and send the
    // rotation beside them. Left out of the answer, the sender has to turn the pixels itself.
    EXPECT_EQ(std::string::npos, sdp.find("video-orientation")) << "pictures must arrive upright";
    EXPECT_FALSE(client->isOfferReceived());
}

TEST_F(ManagerImplTest, OnlyTheNewestOfTwoQuickOffersIsAnswered)
{
    ASSERT_TRUE(client->receiveOffer(offer(true)));
    // This offer has no video, so the number of media lines shows which one was answered: two for
    // the older, one for this.
    ASSERT_TRUE(client->receiveOffer(offer(false, "EfGh")));
    ASSERT_TRUE(waitFor("answer"));
    client->waitForSignalling();
    // Leaves time for a late second answer to show up before the answers are counted.
    EventWait::spin(300);
    const std::vector<std::string> a = recordedAnswers();
    ASSERT_EQ(1u, a.size()) << recorded().join(", ").toStdString();
    EXPECT_EQ(1, mediaLines(a.front())) << "the answer is for the older offer";
    // A candidate of the replaced offer is dropped; one of the current offer
    // is taken.
    EXPECT_FALSE(client->receiveIceCandidate("0", 0, "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host ufrag AbCd"));
    // Differs from the candidate above only in its ufrag, so that alone decides.
    EXPECT_TRUE(client->receiveIceCandidate("0", 0, "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host ufrag EfGh"));
    // No ufrag here: index 1 is what rules it out, as the only media line has index 0.
    EXPECT_FALSE(client->receiveIceCandidate("1", 1, "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"))
        << "the current offer has one media line";
}

TEST_F(ManagerImplTest, AnOfferBeforeTheGuestConnectedReplacesTheConnectionAndEndingClosesOnce)
{
    ASSERT_TRUE(client->receiveOffer(offer(true)));
    ASSERT_TRUE(waitFor("answer"));
    // No guest answers our checks: the connection is not up, a new offer
    // replaces it.
    ASSERT_TRUE(client->receiveOffer(offer(true, "EfGh")));
    ASSERT_TRUE(waitFor("answer", 2));
    EXPECT_FALSE(log->linesStartingWith("CALL: new offer replaces the peer connection").isEmpty());
    QStringList states = recorded().filter("state");
    // The state 5 in the middle is the old connection closing, which comes before the new one
    // reports state 3.
    EXPECT_EQ(QStringList({"state 3", "state 0", "state 5", "state 3", "state 0"}), states);

    client->cancelConversation();
    client->cancelConversation();
    client->waitForSignalling();
    states = recorded().filter("state");
    EXPECT_EQ("state 5", states.last());
    // One close is from the replaced connection and one from the first cancel; a second cancel
    // that closed again would make three.
    EXPECT_EQ(2, states.count("state 5")) << "the second end found nothing to close";
    // With the conversation ended there is no connection to ask, which reads as -1.
    EXPECT_EQ(-1, client->connectionState());
    EXPECT_FALSE(client->receiveIceCandidate("0", 0, "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"));
    // And the client answers again afterwards.
    ASSERT_TRUE(client->receiveOffer(offer(false)));
    ASSERT_TRUE(waitFor("answer", 3));
}

TEST_F(ManagerImplTest, BadInputIsRefusedWithALogLineAndChangesNothing)
{
    EXPECT_FALSE(client->receiveOffer("v=0\r\nnot really\r\n"));
    EXPECT_FALSE(log->linesStartingWith("CALL: offer refused").isEmpty());
    EXPECT_FALSE(client->receiveIceCandidate("0", 0, "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"));
    EXPECT_FALSE(log->linesStartingWith("CALL: candidate dropped: no peer connection").isEmpty());
    EXPECT_FALSE(client->receiveIceCandidate("0", 0, "not a candidate"));
    // There is no connection here either, yet the parse error is what gets logged: the text is
    // judged before a connection is looked for.
    EXPECT_EQ(1, log->linesStartingWith("Error parsing candidate SDP in line: not a candidate").size());
    client->cancelConversation();
    client->waitForSignalling();
    // An offer that was taken would have left a state 3 here, so this also covers the refused one
    // above.
    EXPECT_TRUE(recorded().isEmpty()) << "nothing to close, nothing reported";

    // Pictures and sound that do not match their sizes are refused, logged
    // once until a good one comes.
    std::vector<unsigned char> picture(size_t(960) * 540 * 4);
    // 960 x 540 x 4 is 2073600 bytes, and one byte less is already refused. The four bad calls
    // have different faults but share one log line.
    client->pushVideoData(picture.data(), int(picture.size()) - 1, 960, 540);
    client->pushVideoData(picture.data(), 100, 960, 540);
    client->pushVideoData(picture.data(), int(picture.size()), -960, 540);
    client->pushVideoData(nullptr, int(picture.size()), 960, 540);
    EXPECT_EQ(1, log->linesStartingWith("CALL: picture refused").size());
    // The good picture ends the silence, so the next bad one is logged again and the count goes to
    // 2.
    client->pushVideoData(picture.data(), int(picture.size()), 960, 540);
    client->pushVideoData(picture.data(), 0, 960, 540);
    EXPECT_EQ(2, log->linesStartingWith("CALL: picture refused").size());
    std::vector<char> sound(1764);
    // A stereo 16-bit frame is 4 bytes, so 1763 ends inside one. -4 is a multiple of 4 and has to
    // be refused for its sign.
    client->pushAudioData(sound.data(), 1763);
    client->pushAudioData(sound.data(), -4);
    EXPECT_EQ(1, log->linesStartingWith("CALL: sound block refused").size());
    client->pushAudioData(sound.data(), 1764);

    // The client still answers.
    ASSERT_TRUE(client->receiveOffer(offer(true)));
    ASSERT_TRUE(waitFor("answer"));
}

TEST(ManagerImpl, ACallClientIsMadeByTheFactoryAndRefusesOffersBeforeInit)
{
    zvrtc::IWebRTCManager* raw = nullptr;
    zvrtc::IWebRTCManager::createWebRTCManager(&raw);
    ASSERT_NE(nullptr, raw);
    // The test deletes what the factory made, through the concrete type.
    std::unique_ptr<zvrtc::ManagerImpl> client(static_cast<zvrtc::ManagerImpl*>(raw));
    EXPECT_FALSE(client->receiveOffer(offer(true)));
    EXPECT_FALSE(client->isOfferReceived());
    // Nothing to compare here: before init these calls just have to return, even with null data
    // and zero sizes.
    client->pushAudioData(nullptr, 0);
    client->pushVideoData(nullptr, 0, 0, 0);
    client->cancelConversation();
}
