// A guest in a scene, end to end: the test relay serves the guest page and
// relays the signalling, the real call panel and room A answer a headless
// Chromium guest, and the real engine composes and mixes, all inside a
// private network namespace. The guest's moving counter shows in the
// programme, the guest's tone is in the mix, and the guest hears the
// programme's tone but not their own (mix-minus).
#include "calls/CallPanel.h"
#include "calls/CallRoomSelectDialog.h"
#include "calls/CallSource.h"
#include "calls/CallWidget.h"
#include "core/SettingsManager.h"
#include "sceneui/SceneUiShell.h"
#include "tests/support/ChromiumGuest.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/RealSourcesEngine.h"
#include "tests/support/SignallingRelay.h"
#include "tests/support/TestAudioSources.h"
#include "tests/support/TestCallRoom.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToneTools.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace {

constexpr int kWaitMs = 40000;
constexpr double kProgrammeHz = 1000;
constexpr double kGuestHz = 660;

class GuestRoomEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        if (!PrivateNetwork::enter(&why))
            GTEST_SKIP() << "no private network namespace: " << why.toStdString();
        if (ChromiumGuest::browser().isEmpty())
            GTEST_SKIP() << "no chromium on PATH";
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display";
        SettingsManager::setGlobalSettingsFilePath(TestEnv::home() + "/mixer.ini");
        SettingsManager settings("Calls");
        settings.setValue("IceServers", "");
        settings.setValue("IceLocalAddresses", "127.0.0.1");
        settings.setValue("IceTcp", false);

        QFile page(TestEnv::sourceDir() + "/tests/calls/call-guest.html");
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        relay.setGuestPage(page.readAll());
        ASSERT_TRUE(relay.listen());
        settings.setValue("CallServer", relay.serverUrl());
        log.reset(new LogCapture);
    }

    void TearDown() override
    {
        SceneUiShell::install(SceneUiShell::Calls());
        if (HasFailure() && guest)
            std::cerr << "--- guest ---\n" << guest->output().right(8000).toStdString() << std::endl;
        if (HasFailure() && log)
            std::cerr << "--- program log ---\n" << log->lines().join('\n').right(20000).toStdString() << std::endl;
        guest.reset();
        log.reset();
    }

    SignallingRelay relay;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<ChromiumGuest> guest;
};

} // namespace

TEST_F(GuestRoomEndToEnd, TheGuestJoinsRoomAAndHearsTheProgrammeWithoutThemselves)
{
    RealSourcesEngine engine(QSize(640, 360));
    SceneSlot* slot = engine.oneSlotOnAir();
    ASSERT_NE(nullptr, slot);
    // The programme's own sound: a steady tone from a source of the test's.
    TestAudioSources::installMaker();
    auto* tone = qobject_cast<AVSource*>(engine.manager.addSource("AUDIO", "programme tone", QVariant()));
    ASSERT_NE(nullptr, tone);
    std::vector<int16_t> programme = ToneTools::sine(kProgrammeHz, 6000, 44100 * 60);
    tone->setAudioBuffer(reinterpret_cast<char*>(programme.data()), int(programme.size() * 2));
    ASSERT_TRUE(engine.startComposing());

    // The operator puts a guest into the slot: room A from the chooser.
    CallPanel* panel = CallPanel::instance();
    SceneUiShell::Calls calls;
    calls.runDialog = [](QDialog* d) {
        auto* chooser = static_cast<CallRoomSelectDialog*>(d);
        chooser->roomButtons().at(0)->click();
        return chooser->result();
    };
    SceneUiShell::install(calls);
    CallWidget* room = panel->getCallWidgetByName("A");
    QList<int> states;
    QObject::connect(room, &CallWidget::stateChanged, [&](int s) { states << s; });
    const QString name = panel->selectRoomDialog();
    ASSERT_EQ(QString("A"), name);
    ASSERT_TRUE(EventWait::spinUntil([&] { return room->state() == CallWidget::Waiting; }, kWaitMs));
    slot->insertSource("CALL", name, QVariant());
    auto* source = qobject_cast<CallSource*>(engine.manager.findSource(name));
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(source, room->callSource());

    // The guest opens the link the operator sent.
    const QString link = room->getRoomURL();
    const QString key = QUrlQuery(QUrl(link)).queryItemValue("room_key");
    guest.reset(new ChromiumGuest);
    QString why;
    ASSERT_TRUE(guest->start(link, &why)) << why.toStdString();
    ASSERT_TRUE(EventWait::spinUntil([&] { return room->state() == CallWidget::InConversation; }, kWaitMs));
    EXPECT_EQ((QList<int>{CallWidget::Connecting, CallWidget::Waiting, CallWidget::InConversation}), states);
    EXPECT_TRUE(source->callActive);
    ASSERT_EQ(1, relay.pageRequests().size());
    EXPECT_TRUE(relay.pageRequests().first().endsWith("&title=Room%20A"));

    // The guest's counter moves in the programme.
    ASSERT_TRUE(EventWait::spinUntil([&] { return source->pictureSize() == QSize(640, 360); }, kWaitMs))
        << "guest picture " << source->pictureSize().width() << "x" << source->pictureSize().height();
    QList<int> counters;
    QStringList seen;
    for (int i = 0; i < 20; ++i) {
        const QImage picture = engine.nextPictures(1);
        ASSERT_FALSE(picture.isNull());
        counters << TestCallRoom::readCounter(picture.constBits(), picture.width(), picture.height());
        seen << QString::number(counters.last());
    }
    int rising = 0;
    for (int i = 1; i < counters.size(); ++i)
        rising += counters[i] > counters[i - 1];
    EXPECT_GE(rising, 8) << "counters read from the programme: " << seen.join(' ').toStdString();

    // The guest's tone is in the programme's sound, beside the programme tone.
    engine.tap->takeSound();
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine.tap->soundFrames() >= 44100; }, TestEnv::scaledMs(20000)));
    const std::vector<int16_t> mixed = engine.tap->takeSound();
    EXPECT_GT(ToneTools::bestToneAmplitude(mixed, kGuestHz), 1000);
    EXPECT_GT(ToneTools::bestToneAmplitude(mixed, kProgrammeHz), 4000);

    // The guest sees the 960x540 programme and hears its tone, not their own.
    // The guest's reports reach the room's socket; read them at the relay.
    QJsonObject report;
    const bool heard = EventWait::spinUntil(
        [&] {
            report = QJsonObject();
            const QStringList texts = relay.guestTexts();
            for (int i = texts.size() - 1; i >= 0 && report.isEmpty(); --i) {
                const QJsonObject o = QJsonDocument::fromJson(texts[i].toUtf8()).object();
                report = o.value("report").toObject();
            }
            const QJsonObject pc = report.value("pcs").toArray().at(0).toObject();
            const QJsonObject video = pc.value("video").toObject();
            const QJsonObject bands = report.value("bands").toObject();
            return video.value("framesDecoded").toDouble() >= 25 && video.value("frameWidth").toInt() == 960
                   && video.value("frameHeight").toInt() == 540 && bands.value("1000").toDouble(-200) > -60;
        },
        kWaitMs);
    ASSERT_TRUE(heard) << QJsonDocument(report).toJson(QJsonDocument::Compact).toStdString();
    // Sampled a few times, the guest's own tone stays far under the programme's.
    for (int i = 0; i < 4; ++i) {
        EventWait::spin(600);
        const QStringList texts = relay.guestTexts();
        const QJsonObject bands = QJsonDocument::fromJson(texts.last().toUtf8()).object()
                                      .value("report").toObject().value("bands").toObject();
        if (bands.isEmpty())
            continue;
        std::cout << "what the guest hears (dB): " << QJsonDocument(bands).toJson(QJsonDocument::Compact).toStdString()
                  << std::endl;
        EXPECT_LT(bands.value("660").toDouble(), bands.value("1000").toDouble() - 30)
            << QJsonDocument(bands).toJson(QJsonDocument::Compact).toStdString();
    }

    // The slot lets go of the guest: the conversation ends, the room leaves
    // the panel, its signalling stays.
    slot->deleteSource();
    ASSERT_TRUE(EventWait::spinUntil([&] { return source->isShutdown(); }, kWaitMs));
    EXPECT_FALSE(panel->shownRooms().contains(room));
    EXPECT_EQ(CallWidget::InConversation, room->state());
    room->cancelConversation();

    for (const QString& line : log->lines()) {
        EXPECT_FALSE(line.contains(key)) << line.toStdString();
        EXPECT_FALSE(line.contains("a=candidate") || line.contains("v=0")) << line.toStdString();
    }
}
