// What a call room's peer connections leave behind: a stand-in guest sends
// offers through the test relay to a real room and its real call client,
// inside a private network namespace, and the process's descriptors and
// threads are counted before and after. Offers that come faster than the
// client starts peer connections are held, and only the newest is answered.
#include "calls/CallSource.h"
#include "calls/CallWidget.h"
#include "calls/ManagerImpl.h"
#include "core/SettingsManager.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/SignallingRelay.h"
#include "tests/support/TestCallOffer.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace {

const int kWaitMs = TestEnv::scaledMs(30000);

int entries(const char* dir)
{
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

struct Usage
{
    int descriptors = 0;
    int threads = 0;
};

Usage usage()
{
    return {entries("/proc/self/fd"), entries("/proc/self/task")};
}

class CallRoomReleases : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        if (!PrivateNetwork::enter(&why))
            GTEST_SKIP() << "no private network namespace: " << why.toStdString();
        SettingsManager::setGlobalSettingsFilePath(TestEnv::home() + "/mixer.ini");
        SettingsManager settings("Calls");
        settings.setValue("IceServers", "");
        settings.setValue("IceLocalAddresses", "127.0.0.1");
        settings.setValue("IceTcp", false);
        ASSERT_TRUE(relay.listen());
        settings.setValue("CallServer", relay.serverUrl());
        log.reset(new LogCapture);
        client.reset(new zvrtc::ManagerImpl);
        room.reset(new CallWidget(0, "A", client.get(), nullptr));
        room->startCall();
        ASSERT_TRUE(waitingForGuest());
        key = QUrlQuery(QUrl(room->getRoomURL())).queryItemValue("room_key");
        ASSERT_FALSE(key.isEmpty());
    }

    void TearDown() override
    {
        if (HasFailure() && log)
            std::cerr << "--- program log ---\n" << log->lines().join('\n').right(20000).toStdString() << std::endl;
        room.reset();
        client.reset();
        log.reset();
    }

    // The room's join messages the relay has seen.
    int joins()
    {
        int n = 0;
        for (const QString& text : relay.roomTexts()) {
            const QJsonObject obj = QJsonDocument::fromJson(text.toUtf8()).object();
            n += obj.size() == 1 && obj.contains("room_key");
        }
        return n;
    }

    // Waits until the room is on the server and the relay knows its socket
    // (until then an offer would go to the socket "End call" closed).
    bool waitingForGuest(int joinsBefore = 0)
    {
        return EventWait::spinUntil(
            [&] { return room->state() == CallWidget::Waiting && relay.rooms() == 1 && joins() > joinsBefore; },
            kWaitMs);
    }

    // An offer as the guest page sends it, through the relay.
    void offer(bool withVideo, const QString& ufrag)
    {
        const QJsonObject sdp{{"type", "offer"}, {"sdp", QString::fromStdString(TestCallOffer::sdp(withVideo, ufrag.toStdString()))}};
        relay.sendToRoom(key, QString::fromUtf8(QJsonDocument(QJsonObject{{"sdp", sdp}}).toJson(QJsonDocument::Compact)));
    }

    // The answers the room sent, as SDP texts.
    QStringList answers()
    {
        QStringList result;
        for (const QString& text : relay.roomTexts()) {
            const QJsonObject sdp = QJsonDocument::fromJson(text.toUtf8()).object().value("sdp").toObject();
            if (sdp.value("type").toString() == "answer")
                result << sdp.value("sdp").toString();
        }
        return result;
    }

    bool waitAnswers(int count)
    {
        return EventWait::spinUntil([&] { return answers().size() >= count; }, kWaitMs);
    }

    // One operator cycle: "End call", the peer connection gone, "Re-call",
    // the room back on the server.
    bool endAndRecall()
    {
        room->cancelConversation();
        client->waitForSignalling();
        if (client->connectionState() != -1)
            return false;
        const int before = joins();
        room->connectToServer();
        return waitingForGuest(before);
    }

    // Waits until what the sessions made is gone (their threads end on
    // their own, a moment after the pipeline stopped).
    bool settlesAt(const Usage& base, Usage* now)
    {
        return EventWait::spinUntil(
            [&] {
                *now = usage();
                return now->descriptors <= base.descriptors + 2 && now->threads <= base.threads + 2;
            },
            kWaitMs);
    }

    SignallingRelay relay;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<zvrtc::ManagerImpl> client;
    std::unique_ptr<CallWidget> room;
    QString key;
};

int mediaLines(const QString& sdp)
{
    return sdp.count("\nm=");
}

} // namespace

TEST_F(CallRoomReleases, FiftyOffersAndTwentyEndCallCyclesLeaveDescriptorsAndThreadsWhereTheyWere)
{
    // This test is about what a session leaves, not about the pace.
    client->setOfferInterval(std::chrono::milliseconds(0));

    // The first session loads what stays for the process's life (plugins,
    // GLib's workers); the count starts after it.
    offer(true, "warm");
    ASSERT_TRUE(waitAnswers(1));
    ASSERT_TRUE(endAndRecall());
    relay.clearRoomTexts();
    EventWait::spin(500);
    const Usage base = usage();

    for (int i = 0; i < 50; ++i) {
        offer(i % 2 == 0, QString("offer%1").arg(i));
        ASSERT_TRUE(waitAnswers(i + 1)) << "offer " << i << " was not answered";
    }
    Usage now;
    ASSERT_TRUE(endAndRecall());
    EXPECT_TRUE(settlesAt(base, &now)) << "after 50 offers: descriptors " << base.descriptors << " -> "
                                       << now.descriptors << ", threads " << base.threads << " -> " << now.threads;
    relay.clearRoomTexts();

    for (int i = 0; i < 20; ++i) {
        offer(true, QString("cycle%1").arg(i));
        ASSERT_TRUE(waitAnswers(i + 1)) << "cycle " << i << " was not answered";
        ASSERT_TRUE(endAndRecall()) << "cycle " << i;
    }
    EXPECT_TRUE(settlesAt(base, &now)) << "after 20 End call / Re-call cycles: descriptors " << base.descriptors
                                       << " -> " << now.descriptors << ", threads " << base.threads << " -> "
                                       << now.threads;
}

TEST_F(CallRoomReleases, OffersFasterThanTheIntervalAreHeldAndOnlyTheNewestIsAnswered)
{
    // Long enough that the whole burst below lands inside it on a busy
    // machine; the default is shorter.
    client->setOfferInterval(std::chrono::milliseconds(TestEnv::scaledMs(5000)));
    offer(true, "first");
    ASSERT_TRUE(waitAnswers(1));

    // A burst: twenty offers with pictures, the last one without.
    for (int i = 0; i < 20; ++i)
        offer(i < 19, QString("burst%1").arg(i));
    ASSERT_TRUE(EventWait::spinUntil([&] { return !log->linesStartingWith("CALL: offer held").isEmpty(); }, kWaitMs));
    ASSERT_TRUE(waitAnswers(2));
    client->waitForSignalling();
    const QStringList a = answers();
    ASSERT_EQ(2, a.size()) << "one peer connection per interval";
    EXPECT_EQ(1, mediaLines(a.last())) << "the newest offer of the burst is the one answered";

    // "End call" while an offer is held: the held offer is dropped with it.
    offer(true, "held");
    ASSERT_TRUE(EventWait::spinUntil([&] { return log->linesStartingWith("CALL: offer held").size() >= 2; }, kWaitMs));
    room->cancelConversation();
    client->waitForSignalling();
    EXPECT_EQ(2, answers().size());
    EXPECT_EQ(-1, client->connectionState());

    // The room takes the guest again after "Re-call".
    const int before = joins();
    room->connectToServer();
    ASSERT_TRUE(waitingForGuest(before));
    offer(false, "again");
    ASSERT_TRUE(waitAnswers(3));
}
