// Going live and recording from the main window with the whole engine:
// Live pressed, a stand-in service page in headless Chromium hands the
// stream settings over the loopback bridge, the programme reaches nginx;
// a start that fails stays off air; Rec records a movie.
#include "app/AirWidget.h"
#include "app/StartRecordDialog.h"
#include "core/Manager.h"
#include "live/FBStat.h"
#include "live/LiveStreamWSServer.h"
#include "live/PortTesterWidget.h"
#include "tests/app/GoLiveFixture.h"
#include "tests/support/ChromiumGuest.h"
#include "tests/support/EventWait.h"
#include "tests/support/FFprobe.h"
#include "tests/support/LiveRecordingChecks.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/StaticPageServer.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// The key and the token are unusual strings, so that searching the log for them at the end of the
// live test gives no chance matches.
const QString Key = "zv-GoLive-Key-5521";
const QString Token = "zv-GoLive-Token-8830";

// The stand-in service page: connects to the port it was given, sends
// "start" with an nginx address, then asks "check" twice a second and
// writes each answer to the console.
QByteArray servicePage(int rtmpPort)
{
    // Each arg call fills the lowest numbered marker left, so the order has to stay port, key,
    // token. The bridge's port is not among them: the page takes it from local_port in its own
    // address when it loads.
    return QString(R"(<!doctype html><html><body><script>
const q = new URLSearchParams(location.search);
const ws = new WebSocket('ws://127.0.0.1:' + q.get('local_port'));
ws.onopen = () => {
  ws.send(JSON.stringify({command: 'start', server_url: 'rtmp://127.0.0.1:%1', app_name: 'live',
                          stream_name: '%2', bitrate: '1500', size: '640x360', live_id: '4711', token: '%3'}));
  setInterval(() => ws.send(JSON.stringify({command: 'check'})), 500);
};
ws.onmessage = (e) => console.log('CHECK:[' + e.data + ']');
ws.onerror = () => console.log('WS ERROR');
</script></body></html>)")
        .arg(rtmpPort)
        .arg(Key)
        .arg(Token)
        .toUtf8();
}

}

class GoLive : public GoLiveFixture
{
};

TEST_F(GoLive, LiveThroughAServicePageReachesNginxAndLiveAgainStops)
{
    if (ChromiumGuest::browser().isEmpty())
        GTEST_SKIP() << "no Chromium on PATH";
    NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();
    // nginx has to be running by now, because its port is written into the page.
    StaticPageServer pages(servicePage(nginx.rtmpPort()));
    ASSERT_TRUE(pages.start());
    // The page address, the mode and the statistics address are all stored before the window is
    // opened.
    SettingsManager("ServicePages").setValue("RTMPServerPage", pages.address("/direct_zv.html"));
    SettingsManager("STREAMING_MODE").setValue("DEFAULT_MODE", 5);
    // The audience statistics poll a port where nothing answers.
    SettingsManager("LiveStat").setValue("GraphApiRoot", QString("http://127.0.0.1:%1").arg(closedPort()));
    if (!openWindow())
        GTEST_SKIP() << "no default audio output (scripts/test.sh starts PulseAudio)";

    LogCapture log;
    ChromiumGuest chromium;
    QString why;
    // Takes the place of the browser launch. The first argument is the page address, and the
    // headless Chromium opens that same address.
    seam.onStartProgram = [&](const QString&, const QStringList& args) { return chromium.start(args.value(0), &why); };
    QTest::mouseClick(window->liveButton(), Qt::LeftButton);
    ASSERT_EQ(seam.started.size(), 1) << "the browser was not started";
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    // The port is read from the running bridge, as the address expected below depends on it.
    const int port = window->streamServer()->serverPort();
    // Entry 0 of a recorded start is the program and entry 1 its first argument. With port 40000
    // the address ends in "?local_port=40000&bnv=" and the bundle version.
    EXPECT_EQ(seam.started.at(0).value(1), pages.address("/direct_zv.html") +
                                               QString("?local_port=%1&bnv=%2").arg(port).arg(getBundleVersion()));

    // This one wait covers the whole path: page load, socket, start command and connection to
    // nginx. On failure the browser's last output tells how far it came.
    ASSERT_TRUE(EventWait::spinUntil([&] { return window->isLive(); }, TestEnv::scaledMs(60000)))
        << "not on air; status: " << window->statusLabel()->text().toStdString()
        << "\nbrowser:\n" << chromium.output().right(3000).toStdString();
    EXPECT_EQ(window->liveButton()->styleSheet(), AirWidget::onAirStyle());
    // The page repeats each answer on its console, so the browser's output shows what the bridge
    // said to "check".
    EXPECT_TRUE(EventWait::spinUntil([&] { return chromium.output().contains("CHECK:[OK]"); },
                                     TestEnv::scaledMs(20000)));

    // The page's live id starts the audience statistics, the stop ends them.
    EXPECT_TRUE(window->liveStat()->isRunning());
    // The same id as in the page's start command, carried through the bridge to the statistics.
    EXPECT_EQ(window->liveStat()->liveId(), "4711");
    // Time on air, so that the recording has some content to probe.
    EventWait::spin(6000);
    // A second go-live press is the stop; the bridge keeps its port.
    QTest::mouseClick(window->liveButton(), Qt::LeftButton);
    // No wait here: the stop has to be complete when the click returns.
    EXPECT_FALSE(window->isLive());
    EXPECT_FALSE(window->liveStat()->isRunning());
    EXPECT_EQ(window->statusLabel()->text(), "no stream");
    EXPECT_EQ(window->liveButton()->styleSheet(), QString());
    EXPECT_EQ(window->streamServer()->serverPort(), port);
    chromium.stop();

    // The recording is waited for before it is probed, as nginx works in a process of its own.
    ASSERT_FALSE(nginx.waitForRecording(Key, TestEnv::scaledMs(20000)).isEmpty());
    QString error;
    const QJsonObject probe = nginx.probeRecording(Key, &error);
    ASSERT_FALSE(probe.isEmpty()) << error.toStdString();
    // The size the page asked for, "640x360", has to be the size that was recorded.
    LiveRecordingChecks::expectStreams(probe, 640, 360);
    // The capture began before the browser was started, so the lines cover the start, the time on
    // air and the stop.
    for (const QString& line : log.lines()) {
        ASSERT_FALSE(line.contains(Key)) << line.toStdString();
        ASSERT_FALSE(line.contains(Token)) << line.toStdString();
    }
}

TEST_F(GoLive, AStartThatCannotConnectStaysOffAirWithTheErrorShown)
{
    if (!openWindow())
        GTEST_SKIP() << "no default audio output (scripts/test.sh starts PulseAudio)";
    QJsonObject start;
    // The fields are those the page sends except the token, but they are handed straight to the
    // window, so this test needs neither a browser nor nginx.
    start["server_url"] = QString("rtmp://127.0.0.1:%1").arg(closedPort());
    start["app_name"] = "live";
    start["stream_name"] = Key;
    start["bitrate"] = "1500";
    start["size"] = "640x360";
    start["live_id"] = "4711";
    window->onStartStream(start);
    // The refusal comes after onStartStream has returned; the message box is the sign that the
    // attempt is over.
    ASSERT_TRUE(EventWait::spinUntil([&] { return !seam.messages.isEmpty(); }, TestEnv::scaledMs(30000)));
    EXPECT_EQ(seam.messages.last().title, "Connection Error");
    EXPECT_FALSE(window->isLive());
    EXPECT_FALSE(window->isConnecting());
    EXPECT_FALSE(window->liveStat()->isRunning());
    EXPECT_EQ(window->liveButton()->styleSheet(), QString());
    EXPECT_TRUE(window->statusLabel()->text().startsWith("ERROR: 1010")) << window->statusLabel()->text().toStdString();
    // The page's stop after that does nothing.
    window->onStopStream();
    // An ordinary stop sets the status to "no stream". Here nothing was on air, so the error has
    // to stay readable.
    EXPECT_TRUE(window->statusLabel()->text().startsWith("ERROR: 1010"));
}

TEST_F(GoLive, RecIntoAFolderWithAWkwardNameMakesAMovieAndAFailedStartIsShown)
{
    if (!openWindow())
        GTEST_SKIP() << "no default audio output (scripts/test.sh starts PulseAudio)";
    QTemporaryDir dir;
    // A space, '#' and '%' each have a meaning in a URL or need escaping there, so a folder pasted
    // unescaped into a file URL would lead elsewhere.
    const QString folder = dir.path() + "/take #1 100%";
    ASSERT_TRUE(QDir().mkpath(folder));
    seam.dialogAnswer = QDialog::Accepted;
    // Acts as the operator while the dialog would be open. The ASSERT leaves only this lambda, not
    // the test.
    seam.onDialog = [&](QDialog* d) {
        auto* record = qobject_cast<StartRecordDialog*>(d);
        ASSERT_NE(record, nullptr);
        record->setFolder(folder);
        record->accept();
    };
    QTest::mouseClick(window->recordButton(), Qt::LeftButton);
    // The recording has to be running when the click returns, since nothing is waited for.
    ASSERT_TRUE(window->isRecording());
    EXPECT_EQ(window->recordButton()->styleSheet(), AirWidget::onAirStyle());
    EventWait::spin(4000);
    QTest::mouseClick(window->recordButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isRecording());
    EXPECT_EQ(window->recordButton()->styleSheet(), QString());

    const QStringList movies = QDir(folder).entryList({"*.mov"}, QDir::Files);
    // The folder was made for this test, so the one movie in it is this recording.
    ASSERT_EQ(movies.size(), 1);
    QString error;
    const QJsonObject probe = FFprobe::probeFile(folder + "/" + movies.first(), {}, &error);
    ASSERT_FALSE(probe.isEmpty()) << error.toStdString();
    EXPECT_EQ(FFprobe::stream(probe, "video").value("codec_name").toString(), "h264");

    // A folder that cannot be written: shown as failed, the button stays plain.
    seam.onDialog = [&](QDialog* d) {
        auto* record = qobject_cast<StartRecordDialog*>(d);
        // None of these parent folders was created, so the file cannot be opened there.
        record->setFolder(dir.path() + "/no/such/folder");
        record->accept();
    };
    QTest::mouseClick(window->recordButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isRecording());
    EXPECT_EQ(window->recordButton()->styleSheet(), QString());
    ASSERT_FALSE(seam.messages.isEmpty());
    EXPECT_EQ(seam.messages.last().title, "Record");
}

TEST(RecordUrl, FolderNamesSurviveTheFileUrl)
{
    // A fixed time makes the file name predictable: 4 March 2026, 05:06:07 gives
    // "2026-03-04_05.06.07.mov".
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    for (const QString& folder : {QString("/home/op/Movies"), QString("/tmp/a b"), QString("/tmp/take #1 100%"),
                                  QString::fromUtf8("/tmp/Ãœberspielung")}) {
        const QString url = StartRecordDialog::recordUrl(folder, when);
        EXPECT_TRUE(url.startsWith("file://")) << url.toStdString();
        EXPECT_FALSE(url.contains(' ')) << url.toStdString();
        // Decoding the URL has to give back the exact path. An unescaped '#' in "/tmp/take #1
        // 100%" would cut the path short there, as the rest would count as a fragment.
        EXPECT_EQ(QUrl(url).toLocalFile(), folder + "/2026-03-04_05.06.07.mov") << url.toStdString();
    }
}

TEST_F(GoLive, TheHelpCentersNetworkTestShowsTheOneNetworkTestWindow)
{
    if (!openWindow())
        GTEST_SKIP() << "no default audio output (scripts/test.sh starts PulseAudio)";
    QAction* item = nullptr;
    // The entry is found by the texts the operator reads, first the menu and then the item, so
    // renaming either one fails the test.
    for (QAction* menu : window->menuBar()->actions()) {
        if (menu->text() != "Help Center")
            continue;
        for (QAction* a : menu->menu()->actions())
            if (a->text() == "Network test")
                item = a;
    }
    ASSERT_NE(item, nullptr);
    PortTesterWidget* tester = window->networkTest();
    ASSERT_NE(tester, nullptr);
    // The window exists before its first use and is only hidden.
    EXPECT_FALSE(tester->isVisible());
    item->trigger();
    EXPECT_TRUE(tester->isVisible());
    EXPECT_EQ(tester->windowTitle(), "Network Test");
    tester->close();
    item->trigger();
    // The same pointer after a close shows that closing hides the window and the menu brings it
    // back, with no second one made.
    EXPECT_EQ(window->networkTest(), tester);
    EXPECT_TRUE(tester->isVisible());
}
