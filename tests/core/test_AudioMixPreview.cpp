#include "core/EngineFactory.h"
#include "core/Manager.h"
#include "sources/AVSource.h"
#include "tests/support/SinkMonitor.h"
#include "tests/support/TestAudioSources.h"
#include "tests/support/ToneTools.h"

#include <QAudioDeviceInfo>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// The headphone preview really plays: the engine's preview output is the
// default PulseAudio sink, the harness's null sink "zv_null", whose monitor
// the test records.
TEST(AudioMixPreview, PreviewSourcesAreHeardOnTheDefaultOutput)
{
    const QString why = SinkMonitor::unavailableReason();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_FALSE(QAudioDeviceInfo::defaultOutputDevice().isNull()) << "no default audio output";

    EngineFactory::reset();
    TestAudioSources::installMaker();
    Manager manager;
    manager.start(1920, 1080);
    auto* previewed = qobject_cast<AVSource*>(manager.addSource("AUDIO", "tone#msp#tone", QVariant()));
    auto* programmeOnly = qobject_cast<AVSource*>(manager.addSource("AUDIO", "other#msp#other", QVariant()));
    ASSERT_TRUE(previewed && programmeOnly);
    previewed->setAudioPreviewMode(true);

    // Odd frequencies that no other test is likely to play at the same time.
    const double heardHz = 1234, unheardHz = 777, amplitude = 12000;
    SinkMonitor monitor;
    ASSERT_TRUE(monitor.start());

    // Ticks at about the real pace until the tone has come through the
    // sink's latency (or 12 s of sound have been played).
    std::vector<char> buffer(3528);
    long long frame = 0;
    double heard = 0;
    for (int t = 0; t < 600 && heard < amplitude / 2; ++t) {
        auto a = ToneTools::sine(heardHz, amplitude, 882, frame);
        auto b = ToneTools::sine(unheardHz, amplitude, 882, frame);
        previewed->setAudioBuffer(reinterpret_cast<char*>(a.data()), 3528);
        programmeOnly->setAudioBuffer(reinterpret_cast<char*>(b.data()), 3528);
        frame += 882;
        std::fill(buffer.begin(), buffer.end(), 0);
        manager.master_audio_tick(buffer.data(), t * 20, 0, 3528);
        // The output pulls the preview on this thread's event loop.
        QTest::qWait(20);
        if (t % 25 == 24)
            heard = ToneTools::bestToneAmplitude(monitor.recorded(), heardHz);
    }
    const std::vector<int16_t> recorded = monitor.recorded();
    monitor.stop();
    manager.stop();
    EngineFactory::reset();

    EXPECT_GT(heard, amplitude / 2) << "recorded " << recorded.size() / 2 << " frames";
    // The programme-only source never reaches the headphones.
    EXPECT_LT(ToneTools::bestToneAmplitude(recorded, unheardHz), amplitude / 20);
}
