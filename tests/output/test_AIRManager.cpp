// The live session against nginx's RTMP module on loopback: moving pictures
// and a tone go in at the engine's tick rates, nginx records what arrives,
// ffprobe reads it back. The merge of sound and pictures by time stamp is
// also checked on its own, without a network, and so is the big statistics
// read-out.
#include "core/Manager.h"
#include "core/SettingsManager.h"
#include "output/AIRManager.h"
#include "output/AirInterleaver.h"
#include "output/Bigairstat.h"
#include "tests/support/EventWait.h"
#include "tests/support/FFprobe.h"
#include "tests/support/GuiHeartbeat.h"
#include "tests/support/LiveOutcome.h"
#include "tests/support/LiveRecordingChecks.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/PicturePool.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TickFeeder.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QLCDNumber>
#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

const QString Key = QStringLiteral("zv-Live-Key-5521");
const int Width = 640;
const int Height = 360;

using EventWait::spin;
using EventWait::spinUntil;

struct AirStat
{
    unsigned long long bytes = 0;
    unsigned long long frames = 0;
};

AirStat stat(AIRManager& air)
{
    AirStat s;
    air.getAirStat(&s.bytes, &s.frames);
    return s;
}

class AIRManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        global_manager = &manager;
        SettingsManager::setGlobalSettingsFilePath(TestEnv::home() + "/mixer.ini");
    }
    void TearDown() override
    {
        for (const char* key : {"LiveStartTimeout", "LiveStallTimeout"})
            SettingsManager("ProSettings").setValue(key, QVariant());
        // The stream key never reaches the debug output or the engine's log.
        const QStringList lines = logs.lines() + manager.getLogs();
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(Key)) << line.toStdString();
        if (HasFailure()) {
            for (const QString& line : lines)
                fprintf(stderr, "log: %s\n", qPrintable(line));
            fprintf(stderr, "nginx: %s\n", qPrintable(server.errorLog()));
        }
        global_manager = nullptr;
    }

    void startServer() { ASSERT_TRUE(server.start()) << server.error().toStdString(); }
    // Starts the stream and runs the event loop until its outcome: the
    // status text, "OK" or an "ERROR: ..." text.
    QString startAir(int width = Width, int height = Height, int videoKbps = 1500, qint64* ms = nullptr)
    {
        EXPECT_TRUE(air.startAir(false, "127.0.0.1", server.rtmpPort(), "live", Key, width, height, videoKbps, 128));
        return LiveOutcome::wait([this] { return air.getRTMPState(); }, 60000, ms);
    }
    // Until a stop has sent the last frames and closed the connection.
    bool waitForClose() { return spinUntil([this] { return !air.isFinishing(); }, 10000); }

    // Feeds the session straight, as the engine's workers do.
    std::unique_ptr<TickFeeder> feeder(bool realTime)
    {
        return std::make_unique<TickFeeder>(
            [this](unsigned long long time) { air.sendVideo(pictures.next(Width, Height, int(time / 40)), time); },
            [this](char* pcm, int bytes, unsigned long long time) { air.sendAudio(pcm, bytes, time); }, realTime);
    }

    QJsonObject probeRecording()
    {
        QString error;
        const QJsonObject probe = server.probeRecording(Key, &error);
        EXPECT_FALSE(probe.isEmpty()) << error.toStdString();
        return probe;
    }

    LogCapture logs;
    Manager manager;
    NginxRtmpServer server;
    PicturePool pictures;
    AIRManager air;
};

}

TEST_F(AIRManagerTest, TenSecondsOfPicturesAndToneArriveInterleaved)
{
    startServer();
    EXPECT_EQ(air.getRTMPState(), "");
    ASSERT_EQ(startAir(), "OK");
    EXPECT_EQ(stat(air).bytes, 0u);
    EXPECT_EQ(stat(air).frames, 0u);

    std::unique_ptr<TickFeeder> feed = feeder(true);
    feed->start();
    ASSERT_TRUE(spinUntil([&] { return stat(air).bytes > 0 && stat(air).frames > 0; }, 30000));
    const AirStat early = stat(air);
    EXPECT_EQ(air.getRTMPState(), "OK");
    ASSERT_TRUE(spinUntil([&] { return feed->videoTicks() >= 250; }, 60000));
    const AirStat late = stat(air);
    EXPECT_GT(late.bytes, early.bytes);
    EXPECT_GT(late.frames, early.frames);
    // The session's own figures: pictures out of the encoder, none lost, and
    // how long after their tick they reached the send list.
    const LiveFigures live = air.liveFigures();
    printf("[ figure ] %dx%d: tick to send list median %.1f ms, p95 %.1f ms; %llu pictures encoded, %llu dropped "
           "by the encoder, %llu by the send list\n",
           Width, Height, live.tickToSendMedianMs, live.tickToSendP95Ms, live.video.encoded, live.video.dropped,
           live.sendListDropped);
    EXPECT_GT(live.video.encoded, 200u);
    EXPECT_LE(live.video.encoded, live.frames);
    EXPECT_EQ(live.video.dropped, 0u);
    EXPECT_EQ(live.sendListDropped, 0u);
    EXPECT_GT(live.tickToSendMedianMs, 0);
    EXPECT_GE(live.tickToSendP95Ms, live.tickToSendMedianMs);
    feed->stop();
    air.stopAir();
    EXPECT_EQ(air.getRTMPState(), "");
    ASSERT_TRUE(waitForClose());

    const QJsonObject probe = probeRecording();
    LiveRecordingChecks::expectStreams(probe, Width, Height);
    const QList<QJsonObject> v = FFprobe::packets(probe, "video");
    const QList<QJsonObject> a = FFprobe::packets(probe, "audio");
    ASSERT_GE(v.size(), 200);
    ASSERT_GE(a.size(), 300);
    // About 25 pictures a second (the encoder may drop one on a busy
    // machine); both from the start, and ending together.
    LiveRecordingChecks::expectPictureRate(v, 22.5);
    LiveRecordingChecks::expectTogether(v, a, 100);

    // In the file as on the wire: one time line across sound and pictures.
    qint64 previous = -1;
    int i = 0;
    for (const QJsonValue& p : probe.value("packets").toArray()) {
        const qint64 t = FFprobe::ms(p.toObject(), "dts_time");
        ASSERT_GE(t, previous) << "packet " << i << " (" << p.toObject().value("codec_type").toString().toStdString()
                               << ") goes back in time";
        previous = t;
        ++i;
    }
    EXPECT_TRUE(logs.linesStartingWith("BAD TIMESTAMP").isEmpty());
    // The ended stream's figures stay readable: every encoded picture reached the server.
    EXPECT_EQ(air.liveFigures().video.encoded, qulonglong(v.size()));
    EXPECT_EQ(air.droppedPictures(), 0u);
}

TEST_F(AIRManagerTest, StatusTextFollowsTheConnection)
{
    // Nothing started: empty, and stopping is harmless.
    EXPECT_EQ(air.getRTMPState(), "");
    air.stopAir();
    EXPECT_EQ(air.getRTMPState(), "");

    struct Case
    {
        bool tls;
        const char* status;
        const char* reason;
    };
    for (const Case c : {Case{false, "ERROR: 1010 (RTMP NOT CONNECTED)", "RTMP NOT CONNECTED"},
                         Case{true, "ERROR: 1010.1 (RTMPS NOT CONNECTED)", "RTMPS NOT CONNECTED"}}) {
        SCOPED_TRACE(c.tls);
        QSignalSpy errors(&manager, &Manager::connectionError);
        // Taken on at once; nothing known yet.
        EXPECT_TRUE(air.startAir(c.tls, "127.0.0.1", TestEnv::freePort(), "live", Key, Width, Height, 1500, 128));
        EXPECT_EQ(air.getRTMPState(), "");
        EXPECT_EQ(LiveOutcome::wait([&] { return air.getRTMPState(); }, 30000), c.status);
        spin(100);
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors.at(0).at(0).toString(), c.reason);
        // A failed start feeds nothing.
        air.sendVideo(pictures.next(Width, Height, 0), 4000);
        air.sendAudio(std::vector<char>(3528).data(), 3528, 4000);
        EXPECT_EQ(stat(air).frames, 0u);
        air.stopAir();
        EXPECT_EQ(air.getRTMPState(), "");
        air.stopAir();
        EXPECT_EQ(air.getRTMPState(), "");
        EXPECT_EQ(errors.count(), 1);
    }

    startServer();
    ASSERT_EQ(startAir(), "OK");
    air.stopAir();
    EXPECT_EQ(air.getRTMPState(), "");
    // A stop while the start is still under way ends it without a report.
    QSignalSpy errors(&manager, &Manager::connectionError);
    EXPECT_TRUE(air.startAir(false, "127.0.0.1", server.rtmpPort(), "live", Key, Width, Height, 1500, 128));
    air.stopAir();
    spin(1500);
    EXPECT_EQ(air.getRTMPState(), "");
    EXPECT_EQ(errors.count(), 0);
}

TEST_F(AIRManagerTest, StoppingWhileTheWorkersFeedIsSafe)
{
    startServer();
    // The workers call in as fast as the session takes their input, so a stop
    // finds them inside the encoders.
    std::unique_ptr<TickFeeder> feed = feeder(false);
    feed->start();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(startAir(), "OK");
        ASSERT_TRUE(spinUntil([&] { return stat(air).frames >= 10; }, 30000));
        if (round % 2)
            ASSERT_TRUE(spinUntil([&] { return stat(air).bytes > 0; }, 30000));
        air.stopAir();
        EXPECT_EQ(air.getRTMPState(), "");
        const AirStat after = stat(air);
        spin(100);
        EXPECT_EQ(stat(air).frames, after.frames) << "frames still counted after the stop";
    }
    feed->stop();
    ASSERT_TRUE(waitForClose());
}

TEST_F(AIRManagerTest, AnEncoderThatCannotOpenEndsTheStartWithAStatusText)
{
    startServer();
    QSignalSpy errors(&manager, &Manager::connectionError);
    // The page's size went missing: zeros.
    EXPECT_EQ(startAir(0, 0), "ERROR: 1040 (VIDEO ENCODER ERROR)");
    spin(100);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "VIDEO ENCODER ERROR");
    air.sendVideo(pictures.next(Width, Height, 0), 4000);
    EXPECT_EQ(stat(air).frames, 0u);

    air.stopAir();
    EXPECT_EQ(air.getRTMPState(), "");
    // The server took the stream back: the next start publishes again.
    ASSERT_EQ(startAir(), "OK");
    air.stopAir();
    ASSERT_TRUE(waitForClose());
}

TEST_F(AIRManagerTest, AStopFromInsideTheConnectionErrorReportIsSafe)
{
    // The main window stops the stream when the engine reports a connection
    // error, and the report comes from inside the publisher's socket signal.
    startServer();
    QSignalSpy errors(&manager, &Manager::connectionError);
    QObject::connect(&manager, &Manager::connectionError, &manager, [this](QString) { air.stopAir(); });
    ASSERT_EQ(startAir(), "OK");
    std::unique_ptr<TickFeeder> feed = feeder(true);
    feed->start();
    ASSERT_TRUE(spinUntil([&] { return stat(air).bytes > 0; }, 30000));
    server.stop();
    ASSERT_TRUE(spinUntil([&] { return errors.count() > 0; }, 30000));
    EXPECT_EQ(air.getRTMPState(), "");
    const AirStat after = stat(air);
    spin(300);
    EXPECT_EQ(stat(air).frames, after.frames);
    feed->stop();
}

TEST_F(AIRManagerTest, AStopSendsEveryFrameThatWasEncoded)
{
    startServer();
    ASSERT_EQ(startAir(), "OK");
    std::unique_ptr<TickFeeder> feed = feeder(true);
    feed->start();
    ASSERT_TRUE(spinUntil([&] { return stat(air).frames >= 100 && stat(air).bytes > 0; }, 30000));

    // Stopped while the workers still feed, as the window does it.
    GuiHeartbeat heartbeat;
    const unsigned long long videoAtStop = air.encodedVideoFrames(), audioAtStop = air.encodedAudioFrames();
    QElapsedTimer clock;
    clock.start();
    air.stopAir();
    const qint64 stopCall = clock.elapsed();
    EXPECT_EQ(air.getRTMPState(), "");
    ASSERT_TRUE(waitForClose());
    const qint64 closed = clock.elapsed();
    const qint64 stall = heartbeat.longestStallMs();
    feed->stop();

    const QJsonObject probe = probeRecording();
    const QList<QJsonObject> v = FFprobe::packets(probe, "video");
    const QList<QJsonObject> a = FFprobe::packets(probe, "audio");
    printf("[ figure ] stop: stopAir returned in %lld ms, closed after %lld ms; encoded %llu pictures and %llu "
           "sound frames (%llu and %llu of them after the stop), nginx recorded %d and %d; last picture at %lld ms, "
           "last sound at %lld ms; longest GUI stall %lld ms\n",
           stopCall, closed, air.encodedVideoFrames(), air.encodedAudioFrames(), air.encodedVideoFrames() - videoAtStop,
           air.encodedAudioFrames() - audioAtStop, v.size(), a.size(),
           v.isEmpty() ? -1 : FFprobe::ms(v.last(), "dts_time"), a.isEmpty() ? -1 : FFprobe::ms(a.last(), "dts_time"),
           stall);
    // Everything the encoders made reached the server, the last window too.
    for (const QString& line : logs.linesStartingWith("STOP AIR: "))
        printf("[ figure ] %s\n", qPrintable(line));
    EXPECT_EQ(qulonglong(v.size()), air.encodedVideoFrames());
    EXPECT_EQ(qulonglong(a.size()), air.encodedAudioFrames());
    ASSERT_FALSE(v.isEmpty());
    ASSERT_FALSE(a.isEmpty());
    EXPECT_LE(std::abs(FFprobe::ms(v.last(), "dts_time") - FFprobe::ms(a.last(), "dts_time")), 100);
    EXPECT_LT(closed, 5000);
    EXPECT_LT(stall, 1000);
    EXPECT_EQ(air.droppedPictures(), 0u);
}

TEST_F(AIRManagerTest, AStoppedServerFailsTheStartAtTheDeadline)
{
    // nginx frozen before the start: the kernel takes the connection, nothing
    // answers. The default deadline (15 s) ends the start.
    startServer();
    server.pause();
    QSignalSpy errors(&manager, &Manager::connectionError);
    GuiHeartbeat heartbeat;
    qint64 ms = 0;
    const QString status = startAir(Width, Height, 1500, &ms);
    spin(200);
    server.resume();
    printf("[ figure ] nginx stopped (SIGSTOP) before the start: \"%s\" after %lld ms, longest GUI stall %lld ms, "
           "memory growth %lld KiB\n",
           qPrintable(status), ms, heartbeat.longestStallMs(), heartbeat.rssGrowthBytes() / 1024);
    EXPECT_EQ(status, "ERROR: 1030 (RTMP PUBLISH NOT CONFIRMED)");
    EXPECT_GE(ms, 14500);
    EXPECT_LT(ms, 30000);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "RTMP PUBLISH NOT CONFIRMED");
    EXPECT_LT(heartbeat.longestStallMs(), 1000);
}

TEST_F(AIRManagerTest, AServerThatTakesNothingWhileLiveEndsTheStreamAtTheStallSetting)
{
    // The stall limit is a setting; 2 s here. Whatever the rate, the error
    // comes once the server has taken nothing for that long: not when the
    // kernel's send queue, the socket's buffer and the send list have filled
    // and pictures start to drop (at 1.5 Mbit/s that took half a minute).
    const int settingMs = 2000;
    for (const int kbps : {20000, 1500}) {
        SCOPED_TRACE(testing::Message() << kbps << " kbit/s");
        SettingsManager("ProSettings").setValue("LiveStallTimeout", settingMs / 1000);
        NginxRtmpServer nginx; // killed (after SIGCONT) when it goes, whatever fails
        ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();
        AIRManager session;
        QSignalSpy errors(&manager, &Manager::connectionError);
        ASSERT_TRUE(session.startAir(false, "127.0.0.1", nginx.rtmpPort(), "live", Key, Width, Height, kbps, 128));
        ASSERT_EQ(LiveOutcome::wait([&] { return session.getRTMPState(); }, 60000), "OK");
        TickFeeder feed([&](unsigned long long time) { session.sendVideo(pictures.next(Width, Height, int(time / 40)), time); },
                        [&](char* pcm, int bytes, unsigned long long time) { session.sendAudio(pcm, bytes, time); }, true);
        feed.start();
        AirStat s;
        ASSERT_TRUE(spinUntil([&] { session.getAirStat(&s.bytes, &s.frames); return s.bytes > 200000; }, 30000));

        GuiHeartbeat heartbeat;
        nginx.pause();
        QElapsedTimer sincePause;
        sincePause.start();
        ASSERT_TRUE(spinUntil([&] { return errors.count() > 0; }, 120000))
            << "still \"" << session.getRTMPState().toStdString() << "\"";
        const qint64 ms = sincePause.elapsed();
        feed.stop();
        nginx.resume();
        const QString status = session.getRTMPState();
        printf("[ figure ] nginx stopped while live at %d kbit/s (stall setting %d s): \"%s\" %lld ms after SIGSTOP, "
               "%llu pictures dropped, longest GUI stall %lld ms\n",
               kbps, settingMs / 1000, qPrintable(status), ms, session.droppedPictures(), heartbeat.longestStallMs());
        EXPECT_TRUE(status.startsWith("ERROR: 1020 (RTMP SERVER ACCEPTED NO DATA FOR ")) << status.toStdString();
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(status, "ERROR: 1020 (" + errors.at(0).at(0).toString() + ")");
        EXPECT_GE(ms, settingMs);
        EXPECT_LT(ms, settingMs + TestEnv::scaledMs(2000));
        EXPECT_LT(heartbeat.longestStallMs(), 1000);
        // The stream has ended: nothing is counted any more.
        session.getAirStat(&s.bytes, &s.frames);
        const unsigned long long frames = s.frames;
        spin(300);
        session.getAirStat(&s.bytes, &s.frames);
        EXPECT_EQ(s.frames, frames);
        session.stopAir();
    }
}

// ---- the merge by time stamp, without a network -----------------------------

namespace {

// "a23" for a sound frame at 23 ms, "v40" for a picture at 40 ms.
QString name(const Frame& f)
{
    return QStringLiteral("%1%2").arg(f.isAudio() ? 'a' : 'v').arg(f.timestamp);
}

std::vector<QString> names(const AirInterleaver::Window& window)
{
    std::vector<QString> out;
    for (const AirInterleaver::FramePtr& f : window)
        out.push_back(name(*f));
    return out;
}

std::vector<quint64> steps(quint64 first, quint64 step, quint64 last)
{
    std::vector<quint64> out;
    for (quint64 t = first; t <= last; t += step)
        out.push_back(t);
    return out;
}

void addAudio(AirInterleaver& merge, quint64 ts)
{
    merge.addAudio(std::make_unique<Frame>(Frame::Audio, ts, QByteArray::fromHex("AF01")));
}

void addVideo(AirInterleaver& merge, quint64 ts)
{
    merge.addVideo(std::make_unique<Frame>(Frame::Video, ts, QByteArray::fromHex("2701")));
}

}

TEST(AirInterleaver, AFrameGoesOnOnceTheOtherStreamHasPassedIt)
{
    struct Case
    {
        const char* what;
        std::vector<quint64> audio;
        std::vector<quint64> video;
        std::vector<QString> ready;
        int audioLeft;
        int videoLeft;
    };
    const std::vector<Case> cases = {
        {"sound alone waits for the first picture", {23, 46}, {}, {}, 2, 0},
        {"pictures alone wait for the first sound", {}, {40, 80}, {}, 0, 2},
        {"sound up to the newest picture, pictures short of the newest sound",
         steps(23, 23, 138),
         {40, 80},
         {"a23", "v40", "a46", "a69", "v80"},
         3,
         0},
        {"a picture waits for sound beyond its stamp", {23}, {40, 80}, {"a23"}, 0, 2},
        {"equal time stamps: the sound first", {100, 300, 323}, {300}, {"a100", "a300", "v300"}, 1, 0},
        {"equal newest stamps: the picture waits", {100, 300}, {300}, {"a100", "a300"}, 0, 1},
        {"pictures that ran a second past the sound go on without it",
         {23},
         steps(40, 40, 1080),
         {"a23", "v40", "v80"},
         0,
         25},
        {"sound that ran a second past the pictures goes on without them",
         steps(23, 23, 1104),
         {40},
         {"a23", "v40", "a46", "a69", "a92"},
         44,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AirInterleaver merge;
        for (quint64 t : c.audio)
            addAudio(merge, t);
        for (quint64 t : c.video)
            addVideo(merge, t);
        EXPECT_EQ(names(merge.takeReady()), c.ready);
        EXPECT_EQ(merge.waitingAudio(), c.audioLeft);
        EXPECT_EQ(merge.waitingVideo(), c.videoLeft);
        // Nothing more until another frame comes.
        EXPECT_TRUE(merge.takeReady().empty());
    }
}

TEST(AirInterleaver, FramesGoOnAsTheyArriveInOneTimeLine)
{
    // Step by step: what each arrival lets go. A picture that came before the
    // sound at its stamp still goes after it; a frame of a stream that
    // stopped for longer than the wait goes on as soon as it comes.
    struct Step
    {
        char stream;
        quint64 ts;
        std::vector<QString> ready;
    };
    const std::vector<Step> stepsIn = {
        {'v', 300, {}},
        {'a', 300, {"a300"}},
        {'a', 301, {"v300"}},
        {'v', 340, {"a301"}},
        {'v', 380, {}},
        {'a', 360, {"v340", "a360"}},
        {'a', 400, {"v380"}},
        {'v', 1400, {"a400"}},
        {'v', 1440, {}},
        {'v', 1480, {}},
        // The sound stopped: 1000 ms of pictures later, the pictures go on.
        {'v', 2400, {"v1400"}},
        {'v', 2440, {"v1440"}},
        // It comes back late: what it brings goes on at once, out of step.
        {'a', 1000, {"a1000"}},
        {'a', 2500, {"v1480", "v2400", "v2440"}},
    };
    AirInterleaver merge;
    int i = 0;
    for (const Step& s : stepsIn) {
        SCOPED_TRACE(i++);
        if (s.stream == 'a')
            addAudio(merge, s.ts);
        else
            addVideo(merge, s.ts);
        EXPECT_EQ(names(merge.takeReady()), s.ready);
    }
    EXPECT_EQ(names(merge.takeAll()), std::vector<QString>{"a2500"});
}

TEST(AirInterleaver, AStreamComesOutWholeInTimeOrderAndWithoutWaitingForAWindow)
{
    // Ten seconds as the encoders deliver them: AAC packets every 1024 / 44.1 ms
    // at once, pictures 40 ms apart but each 170 ms late out of the encoder.
    // The session asks for what is ready after every frame. In the second
    // run the sound stops half way.
    for (const bool soundStops : {false, true}) {
        SCOPED_TRACE(soundStops ? "the sound stops at 5 s" : "both streams run");
        struct Arrival
        {
            bool video;
            quint64 ts;
        };
        std::multimap<double, Arrival> arrivals;
        for (int i = 1; i * 1024 / 44.1 < (soundStops ? 5000 : 10000); ++i)
            arrivals.emplace(i * 1024 / 44.1, Arrival{false, quint64(std::floor(i * 1024 / 44.1))});
        for (quint64 t = 40; t < 10000; t += 40)
            arrivals.emplace(t + 170.0, Arrival{true, t});

        AirInterleaver merge;
        std::map<std::pair<bool, quint64>, double> arrivedAt;
        std::vector<quint64> sent;
        double longestVideoWait = 0, longestAudioWait = 0;
        int mostVideoWaiting = 0;
        for (const auto& a : arrivals) {
            arrivedAt[{a.second.video, a.second.ts}] = a.first;
            if (a.second.video)
                addVideo(merge, a.second.ts);
            else
                addAudio(merge, a.second.ts);
            for (const AirInterleaver::FramePtr& f : merge.takeReady()) {
                const double wait = a.first - arrivedAt[{!f->isAudio(), f->timestamp}];
                double& longest = f->isAudio() ? longestAudioWait : longestVideoWait;
                longest = std::max(longest, wait);
                sent.push_back(f->timestamp);
            }
            mostVideoWaiting = std::max(mostVideoWaiting, merge.waitingVideo());
        }
        EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
        EXPECT_EQ(sent.size() + size_t(merge.waitingAudio() + merge.waitingVideo()), arrivals.size());
        if (!soundStops) {
            // Pictures leave as they arrive; sound waits only for the
            // pictures' encoder delay, never for a 300 ms window.
            EXPECT_EQ(longestVideoWait, 0);
            EXPECT_LE(longestAudioWait, 40 + 170);
            EXPECT_LE(merge.waitingVideo(), 0);
            EXPECT_LE(merge.waitingAudio(), (40 + 170) / 23 + 1);
        } else {
            // Without sound the pictures wait a second of their own time, no more.
            EXPECT_LE(longestVideoWait, double(AirInterleaver::kMaxWaitMs));
            EXPECT_LE(mostVideoWaiting, int(AirInterleaver::kMaxWaitMs / 40) + 1);
            EXPECT_GT(sent.back(), 8000u);
        }
    }
}

// ---- the big statistics read-out ------------------------------------------

TEST(Bigairstat, ShowsBothNumbersAndTheFirstInRedAtTwentyThreeOrBelow)
{
    Bigairstat dialog;
    EXPECT_EQ(dialog.windowTitle(), "ON AIR statistic");
    const QList<QLCDNumber*> lcds = dialog.findChildren<QLCDNumber*>();
    ASSERT_EQ(lcds.size(), 2);
    // Side by side, the first on the left.
    dialog.show();
    QLCDNumber* first = lcds[0]->x() < lcds[1]->x() ? lcds[0] : lcds[1];
    QLCDNumber* second = first == lcds[0] ? lcds[1] : lcds[0];
    struct Case
    {
        int a, b;
        bool red;
    };
    for (const Case c : {Case{25, 812, false}, Case{23, 640, true}, Case{24, 0, false}, Case{0, 0, true}}) {
        SCOPED_TRACE(c.a);
        dialog.updateStat(c.a, c.b);
        EXPECT_EQ(first->intValue(), c.a);
        EXPECT_EQ(second->intValue(), c.b);
        EXPECT_EQ(first->styleSheet(), c.red ? "color:red" : "");
        EXPECT_EQ(second->styleSheet(), "");
    }
}
