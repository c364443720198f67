// Going live against servers that fail, stall or answer with hostile bytes,
// played by the tests' own scripted server: each start ends with a clear
// status text and one connection error (or publishes, where the server's
// oddity is harmless), in time, without holding the GUI thread and without
// the memory growing.
#include "core/Manager.h"
#include "core/SettingsManager.h"
#include "output/AIRManager.h"
#include "tests/support/EventWait.h"
#include "tests/support/GuiHeartbeat.h"
#include "tests/support/LiveOutcome.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedRtmpServer.h"
#include "tests/support/TestEnv.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <vector>

namespace {

const QString Key = QStringLiteral("zv-Hostile-Key-4410");
// The start deadline for this program's cases (a setting; 15 s by default).
constexpr int DeadlineSeconds = 3;

#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 MemoryBound = 512ll << 20; // the sanitizer keeps freed memory for a while
#else
constexpr qint64 MemoryBound = 64ll << 20;
#endif

using Play = ScriptedRtmpServer::Play;
using EventWait::spin;

class LiveHostileServers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        global_manager = &manager;
        SettingsManager::setGlobalSettingsFilePath(TestEnv::home() + "/mixer.ini");
        SettingsManager("ProSettings").setValue("LiveStartTimeout", DeadlineSeconds);
    }
    void TearDown() override
    {
        SettingsManager("ProSettings").setValue("LiveStartTimeout", QVariant());
        const QStringList lines = logs.lines() + manager.getLogs();
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(Key)) << line.toStdString();
        if (HasFailure())
            for (const QString& line : lines)
                fprintf(stderr, "log: %s\n", qPrintable(line));
        global_manager = nullptr;
    }

    LogCapture logs;
    Manager manager;
};

}

TEST_F(LiveHostileServers, EachServerGivesItsOwnOutcome)
{
    struct Case
    {
        Play play;
        QString status; // or its beginning, for the socket's own words
        bool atDeadline;
    };
    const QString notConfirmed = "ERROR: 1030 (RTMP PUBLISH NOT CONFIRMED)";
    const QString invalid = "ERROR: 1030 (RTMP INVALID DATA FROM THE SERVER)";
    const std::vector<Case> cases = {
        {Play::Silent, notConfirmed, true},
        {Play::CloseAfterS0, "ERROR: 1020 (", false},
        {Play::CloseAfterS1, "ERROR: 1020 (", false},
        {Play::RandomHandshake, "ERROR: 1030 (RTMP HANDSHAKE FAILED)", false},
        {Play::ConnectRejected, "ERROR: 1030 (NetConnection.Connect.Rejected)", false},
        {Play::PublishBadName, "ERROR: 1030 (NetStream.Publish.BadName)", false},
        {Play::ErrorMentioningStart, "ERROR: 1030 (NetStream.Publish.Denied)", false},
        {Play::RandomAfterHandshake, invalid, false},
        {Play::Flood, invalid, false},
        {Play::FloodValidMessages, notConfirmed, true},
        {Play::HugeMessageLength, invalid, false},
        {Play::ChunkSizeZero, "OK", false},
        {Play::ChunkSizeMax, "OK", false},
        {Play::UnknownTransactionIds, notConfirmed, true},
    };
    printf("[ figure ] %-46s | %-47s | %8s | %9s | %10s\n", "server", "status text", "time ms", "stall ms",
           "memory KiB");
    for (const Case& c : cases) {
        const QString what = ScriptedRtmpServer::name(c.play);
        SCOPED_TRACE(what.toStdString());
        ScriptedRtmpServer server(c.play, Key);
        ASSERT_TRUE(server.start()) << server.failure().toStdString();
        AIRManager air;
        QSignalSpy errors(&manager, &Manager::connectionError);
        GuiHeartbeat heartbeat;

        qint64 ms = 0;
        EXPECT_TRUE(air.startAir(false, "127.0.0.1", server.port(), "live", Key, 320, 180, 500, 64));
        const QString status = LiveOutcome::wait([&] { return air.getRTMPState(); }, 60000, &ms);
        spin(300); // a second report would come now
        const qint64 stall = heartbeat.longestStallMs();
        const qint64 growth = heartbeat.rssGrowthBytes();
        printf("[ figure ] %-46s | %-47s | %8lld | %9lld | %10lld\n", qPrintable(what), qPrintable(status), ms, stall,
               growth / 1024);

        EXPECT_TRUE(status.startsWith(c.status)) << status.toStdString();
        EXPECT_EQ(status, air.getRTMPState()) << "the outcome changed";
        if (c.status == "OK") {
            EXPECT_EQ(errors.count(), 0);
        } else {
            ASSERT_EQ(errors.count(), 1);
            const QString reason = errors.at(0).at(0).toString();
            EXPECT_FALSE(reason.isEmpty());
            EXPECT_FALSE(reason.contains(Key)) << reason.toStdString();
            // The status names the reason's code.
            EXPECT_TRUE(reason.startsWith(status.mid(status.indexOf('(') + 1).chopped(1)))
                << reason.toStdString() << " / " << status.toStdString();
        }
        if (c.atDeadline) {
            EXPECT_GE(ms, DeadlineSeconds * 1000 - 200);
            EXPECT_LT(ms, DeadlineSeconds * 1000 + 10000);
        } else {
            EXPECT_LT(ms, 10000);
        }
        EXPECT_LT(stall, 1000);
        EXPECT_LT(growth, MemoryBound);

        air.stopAir();
        EXPECT_TRUE(EventWait::spinUntil([&] { return !air.isFinishing(); }, 10000));
        server.stop();
    }
}

TEST_F(LiveHostileServers, ARefusalsDescriptionIsShownWithTheKeyMasked)
{
    // The server echoes the key in its description; the report carries the
    // description, never the key.
    ScriptedRtmpServer server(Play::PublishBadName, Key);
    ASSERT_TRUE(server.start());
    AIRManager air;
    QSignalSpy errors(&manager, &Manager::connectionError);
    EXPECT_TRUE(air.startAir(false, "127.0.0.1", server.port(), "live", Key, 320, 180, 500, 64));
    EXPECT_EQ(LiveOutcome::wait([&] { return air.getRTMPState(); }, 30000), "ERROR: 1030 (NetStream.Publish.BadName)");
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "NetStream.Publish.BadName: Stream ******** is already publishing");
    EXPECT_FALSE(logs.linesStartingWith("RTMP SERVER REFUSED THE PUBLISH: NetStream.Publish.BadName (Stream ********")
                     .isEmpty());
}

TEST_F(LiveHostileServers, TheStartsDeadlineIsASetting)
{
    // Unset (or not a positive number): 15 s. Here a quarter of a second. A
    // server that takes the connection and says nothing: over RTMPS the TLS
    // session never comes up (no connection), over RTMP the publish is never
    // confirmed.
    SettingsManager("ProSettings").setValue("LiveStartTimeout", "0.25");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "RTMPS" : "RTMP");
        ScriptedRtmpServer server(Play::Silent, Key);
        ASSERT_TRUE(server.start());
        AIRManager air;
        QSignalSpy errors(&manager, &Manager::connectionError);
        qint64 ms = 0;
        air.startAir(tls, "127.0.0.1", server.port(), "live", Key, 320, 180, 500, 64);
        EXPECT_EQ(LiveOutcome::wait([&] { return air.getRTMPState(); }, 30000, &ms),
                  tls ? "ERROR: 1010.1 (RTMPS NOT CONNECTED)" : "ERROR: 1030 (RTMP PUBLISH NOT CONFIRMED)");
        EXPECT_GE(ms, 240);
        EXPECT_LT(ms, 5000);
        spin(100);
        EXPECT_EQ(errors.count(), 1);
    }
}
