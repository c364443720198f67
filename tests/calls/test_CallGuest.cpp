// A browser guest calls the call client end to end: headless Chromium with a
// test page offers through a signalling relay, all inside a private network
// namespace; the client answers, sends a programme picture and tone, and
// hands back the guest's pictures and sound.
#include "calls/ManagerImpl.h"
#include "core/SettingsManager.h"
#include "tests/support/ChromiumGuest.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/SignallingRelay.h"
#include "tests/support/TestCallRoom.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TickFeeder.h"
#include "tests/support/ToneTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 30000;

// The programme picture: a flat colour the guest reads back (red-orange, so
// that swapped red and blue show), 960x540 BGRA.
constexpr unsigned char kRed = 220, kGreen = 120, kBlue = 30;

class CallGuest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        if (!PrivateNetwork::enter(&why))
            GTEST_SKIP() << "no private network namespace: " << why.toStdString();
        if (ChromiumGuest::browser().isEmpty())
            GTEST_SKIP() << "no chromium on PATH";
        // No STUN in the namespace; ICE on 127.0.0.1 over UDP.
        SettingsManager::setGlobalSettingsFilePath(TestEnv::home() + "/mixer.ini");
        SettingsManager settings("Calls");
        settings.setValue("IceServers", "");
        settings.setValue("IceLocalAddresses", "127.0.0.1");
        settings.setValue("IceTcp", false);

        log.reset(new LogCapture);
        ASSERT_TRUE(relay.listen());
        client.reset(new zvrtc::ManagerImpl);
        room.reset(new TestCallRoom(client.get()));
        ASSERT_TRUE(room->join(relay.roomUrl(), "room-key"));

        picture.resize(size_t(960) * 540 * 4);
        for (size_t i = 0; i < picture.size(); i += 4) {
            picture[i] = kBlue;
            picture[i + 1] = kGreen;
            picture[i + 2] = kRed;
            picture[i + 3] = 255;
        }
        // The engine's workers: the programme picture every 40 ms, the
        // room's mix-minus (a 1 kHz tone) in 10 ms blocks.
        feeder.reset(new TickFeeder(
            [this](unsigned long long) { client->pushVideoData(picture.data(), int(picture.size()), 960, 540); },
            [this](char* pcm, int bytes, unsigned long long) {
                client->pushAudioData(pcm, bytes / 2);
                client->pushAudioData(pcm + bytes / 2, bytes / 2);
            },
            true));
        feeder->start();
    }

    void TearDown() override
    {
        if (feeder)
            feeder->stop();
        if (HasFailure() && guest)
            std::cerr << "--- browser output ---\n" << guest->output().right(20000).toStdString() << std::endl;
        if (HasFailure() && room)
            std::cerr << "--- last guest report ---\n"
                      << QJsonDocument(room->lastReport()).toJson(QJsonDocument::Compact).toStdString() << std::endl;
        if (HasFailure() && log)
            std::cerr << "--- program log ---\n" << log->lines().join('\n').right(30000).toStdString() << std::endl;
        guest.reset();
        client.reset();
        room.reset();
        log.reset();
    }

    void startGuest()
    {
        QUrl page = QUrl::fromLocalFile(TestEnv::sourceDir() + "/tests/calls/call-guest.html");
        QUrlQuery query;
        query.addQueryItem("ws", relay.guestUrl("room-key"));
        page.setQuery(query);
        guest.reset(new ChromiumGuest);
        QString why;
        ASSERT_TRUE(guest->start(page.toString(QUrl::FullyEncoded), &why)) << why.toStdString();
    }

    bool waitStable(int count = 1)
    {
        return EventWait::spinUntil([&] { return room->states().count(0) >= count; }, kWaitMs);
    }

    // The guest's peer connection `pc` decodes our pictures at 960x540 and
    // hears sound.
    bool guestReceives(int pc, double minFrames)
    {
        return EventWait::spinUntil(
            [&] {
                const QJsonObject r = room->pcReport(pc);
                const QJsonObject v = r.value("video").toObject();
                return v.value("framesDecoded").toDouble() >= minFrames && v.value("frameWidth").toInt() == 960
                       && v.value("frameHeight").toInt() == 540
                       && r.value("audio").toObject().value("totalAudioEnergy").toDouble() > 0;
            },
            kWaitMs);
    }

    // Our side gets the guest's counter pictures at their size, counting up.
    void expectGuestPictures()
    {
        room->clearMedia();
        ASSERT_TRUE(EventWait::spinUntil([&] { return room->pictures().count >= 25; }, kWaitMs))
            << "pictures from the guest: " << room->pictures().count;
        const TestCallRoom::Pictures p = room->pictures();
        EXPECT_EQ(640, p.width);
        EXPECT_EQ(360, p.height);
        int rising = 0;
        for (size_t i = 1; i < p.counters.size(); ++i)
            rising += p.counters[i] > p.counters[i - 1];
        EXPECT_GE(rising, int(p.counters.size() * 3 / 4)) << "the guest's frame counter does not move";
    }

    std::unique_ptr<LogCapture> log;
    SignallingRelay relay;
    std::unique_ptr<zvrtc::ManagerImpl> client;
    std::unique_ptr<TestCallRoom> room;
    std::unique_ptr<TickFeeder> feeder;
    std::unique_ptr<ChromiumGuest> guest;
    std::vector<unsigned char> picture;
};

} // namespace

TEST_F(CallGuest, AnswersTheOfferAndMediaFlowsBothWays)
{
    // An offer that does not parse is refused and leaves the client usable.
    EXPECT_FALSE(client->receiveOffer("this is not SDP"));
    EXPECT_FALSE(log->linesStartingWith("CALL: offer refused").isEmpty());

    startGuest();
    ASSERT_TRUE(waitStable()) << "signalling never reached stable";
    const QList<int> states = room->states();
    ASSERT_GE(states.size(), 2);
    EXPECT_EQ(3, states[0]) << "have remote offer first";
    EXPECT_EQ(0, states[1]);
    EXPECT_EQ(1, room->offers());
    EXPECT_FALSE(client->isOfferReceived());

    ASSERT_TRUE(guestReceives(0, 10)) << "the guest's inbound-rtp stats never showed our media";
    // Our picture reaches the guest in its colours; our tone at its pitch.
    ASSERT_TRUE(EventWait::spinUntil([&] { return room->lastReport().value("colour").isArray(); }, kWaitMs));
    ASSERT_TRUE(EventWait::spinUntil(
        [&] { return std::abs(room->lastReport().value("pitch").toDouble() - TickFeeder::kToneHz) < 20; }, kWaitMs))
        << "pitch heard by the guest: " << room->lastReport().value("pitch").toDouble();
    const QJsonArray colour = room->lastReport().value("colour").toArray();
    EXPECT_NEAR(kRed, colour.at(0).toInt(), 24);
    EXPECT_NEAR(kGreen, colour.at(1).toInt(), 24);
    EXPECT_NEAR(kBlue, colour.at(2).toInt(), 24);

    expectGuestPictures();
    ASSERT_TRUE(EventWait::spinUntil([&] { return room->sound().size() >= size_t(44100 * 2); }, kWaitMs));
    const std::vector<int16_t> sound = room->sound();
    const int frames = 44100;
    const int16_t* tail = sound.data() + sound.size() - size_t(frames) * 2;
    EXPECT_NEAR(660, ToneTools::dominantFrequency(tail, frames, 100, 3000, 5), 10);
    EXPECT_GT(ToneTools::toneAmplitude(tail, frames, 660), 1000);
}

TEST_F(CallGuest, ASecondOfferWaitsUntilTheGuestHasLeft)
{
    startGuest();
    ASSERT_TRUE(waitStable());
    ASSERT_TRUE(guestReceives(0, 5));

    // While the guest is connected a new offer is refused and the call goes on.
    room->sendToGuest({{"command", "offer-again"}});
    ASSERT_TRUE(EventWait::spinUntil([&] { return room->refusedOffers() == 1; }, kWaitMs));
    EXPECT_FALSE(log->linesStartingWith("CALL: new offer refused").isEmpty());
    const double before = room->pcReport(0).value("video").toObject().value("framesDecoded").toDouble();
    ASSERT_TRUE(guestReceives(0, before + 10)) << "the call stopped after the refused offer";

    // The guest leaves: the connection ends, and the next offer is answered.
    room->sendToGuest({{"command", "leave"}});
    ASSERT_TRUE(EventWait::spinUntil(
        [&] {
            const int s = client->connectionState();
            return s == zvrtc::ManagerImpl::PeerFailed || s == zvrtc::ManagerImpl::PeerClosed;
        },
        45000))
        << "connection state after the guest left: " << client->connectionState();
    room->sendToGuest({{"command", "offer-again"}});
    ASSERT_TRUE(waitStable(2));
    EXPECT_FALSE(log->linesStartingWith("CALL: new offer replaces").isEmpty());
    ASSERT_TRUE(guestReceives(2, 5));
    expectGuestPictures();
}
