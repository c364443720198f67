// The volume strips and the audio panel, driven as the operator drives them,
// against real audio sources: the test stands in for the capture side and
// for the mix thread's pulls.
#include "sceneui/CAudioPanel.h"
#include "sceneui/CVolumeWidget.h"
#include "sceneui/MainPanel.h"
#include "sceneui/SceneUiShell.h"
#include "sources/AVSource.h"
#include "tests/support/ComposingEngine.h"
#include "tests/support/TestAudioSources.h"
#include "tests/support/TestEnv.h"
#include "ui_CVolumeWidget.h"

#include <QAction>
#include <QJsonArray>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A real source that also keeps every delay it was asked for.
class DelayRecordingSource : public AVSource
{
public:
    DelayRecordingSource() : AVSource("DSLR", "Mic") { title = "Desk mic"; }
    bool addAudioDelay(int ms) override
    {
        asked.push_back(ms);
        return AVSource::addAudioDelay(ms);
    }
    std::vector<int> asked;
};

// One 20 ms tick of the mix: a chunk arrives and the mixer pulls once.
void mixTick(AVSource& src)
{
    std::vector<unsigned int> chunk(AVSource::kChunkFrames, 0);
    src.setAudioBuffer(reinterpret_cast<char*>(chunk.data()), AVSource::kChunkFrames * 4);
    unsigned int* out = nullptr;
    if (src.readAudioChunk(&out))
        src.releaseAudioChunk();
}

// Ticks until the source has applied its pending delay change.
void mixUntilSettled(AVSource& src)
{
    for (int i = 0; i < 200 && src.getPendingChunks() != 0; ++i)
        mixTick(src);
    ASSERT_EQ(src.getPendingChunks(), 0);
}

QAction* delayEntry(CVolumeWidget& strip, int ms)
{
    for (QAction* a : strip.delayActions())
        if (a->data().toInt() == ms)
            return a;
    return nullptr;
}

// The entries that show a tick mark, by their milliseconds.
std::vector<int> checkedDelays(CVolumeWidget& strip)
{
    std::vector<int> out;
    for (QAction* a : strip.delayActions())
        if (a->isChecked())
            out.push_back(a->data().toInt());
    return out;
}

class VolumeStripTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): the strips are widgets";
        SceneUiShell::initResources();
    }
};

} // namespace

TEST(VolumeStripLevel, CoverHeightFollowsTheLevel)
{
    struct Case
    {
        float db;
        int cover;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A 135 px strip has a 100 px bar.
    const std::vector<Case> cases = {
        {0.0f, 0},    {-27.0f, 25}, {-54.0f, 50},  {-81.0f, 75}, {-108.0f, 100},
        {-120.0f, 100}, {-1000.0f, 100}, {6.0f, 0}, {nan, 100}, {-10.8f, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVolumeWidget::coverHeight(c.db, 100), c.cover) << c.db << " dB";
    EXPECT_EQ(CVolumeWidget::coverHeight(-27.0f, 0), 0);
}

TEST_F(VolumeStripTest, NewStripSetsVolumeOneAndShowsUnmuted)
{
    AVSource src("DSLR", "Mic");
    src.setVolume(3.0);
    src.mute(); // the strip shows "on" whatever the source's state
    CVolumeWidget strip(&src, nullptr);
    EXPECT_DOUBLE_EQ(src.getVolume(), 0.0);
    src.unmute();
    EXPECT_DOUBLE_EQ(src.getVolume(), 1.0);
    EXPECT_EQ(strip.form()->cmdMute->property("state").toString(), "on");
    EXPECT_EQ(strip.form()->cmdPreview->property("state").toString(), "off");
    EXPECT_EQ(strip.objectName(), "Volume");
}

TEST_F(VolumeStripTest, MeterGeometryAndLevelRefresh)
{
    AVSource src("DSLR", "Mic");
    CVolumeWidget strip(&src, nullptr);
    strip.resize(30, 135);
    strip.show();
    QApplication::processEvents();

    EXPECT_EQ(strip.form()->audioLevel->geometry(), QRect(5, 15, 5, 100));
    EXPECT_EQ(strip.form()->slider->geometry(), QRect(0, 15, 20, 100));
    EXPECT_EQ(strip.form()->cmdMute->geometry().topLeft(), QPoint(0, 120));

    struct Case
    {
        float db;
        int cover;
    };
    for (const Case& c : std::vector<Case>{{-108.0f, 100}, {-27.0f, 25}, {0.0f, 0}, {-120.0f, 100}}) {
        src.setLevel(c.db);
        strip.refreshLevel();
        EXPECT_EQ(strip.form()->silenceLevel->height(), c.cover) << c.db << " dB";
        EXPECT_EQ(strip.form()->silenceLevel->geometry().topLeft(), QPoint(5, 15));
    }
}

TEST_F(VolumeStripTest, SliderMuteAndPreviewReachTheSource)
{
    AVSource src("DSLR", "Mic");
    CVolumeWidget strip(&src, nullptr);
    QSlider* slider = strip.form()->slider;

    slider->setValue(100);
    EXPECT_DOUBLE_EQ(src.getVolume(), 10.0);
    slider->setValue(0);
    EXPECT_DOUBLE_EQ(src.getVolume(), 0.0);
    EXPECT_FALSE(src.isMuted()); // silent, not muted
    slider->setValue(7);
    EXPECT_DOUBLE_EQ(src.getVolume(), 0.7);

    QPushButton* mute = strip.form()->cmdMute;
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_TRUE(src.isMuted());
    EXPECT_EQ(mute->property("state").toString(), "off");
    EXPECT_EQ(mute->icon().pixmap(20, 20).toImage(), QIcon(":audio_off").pixmap(20, 20).toImage());
    EXPECT_DOUBLE_EQ(src.getVolume(), 0.0);
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_FALSE(src.isMuted());
    EXPECT_EQ(mute->property("state").toString(), "on");
    EXPECT_DOUBLE_EQ(src.getVolume(), 0.7);
    EXPECT_EQ(mute->icon().pixmap(20, 20).toImage(), QIcon(":audio_on").pixmap(20, 20).toImage());

    QPushButton* preview = strip.form()->cmdPreview;
    QTest::mouseClick(preview, Qt::LeftButton);
    EXPECT_TRUE(src.getAudioPreviewMode());
    EXPECT_EQ(preview->property("state").toString(), "on");
    QTest::mouseClick(preview, Qt::LeftButton);
    EXPECT_FALSE(src.getAudioPreviewMode());

    // A source already previewed starts with the button on.
    AVSource previewed("DSLR", "Other");
    previewed.setAudioPreviewMode(true);
    CVolumeWidget second(&previewed, nullptr);
    EXPECT_EQ(second.form()->cmdPreview->property("state").toString(), "on");
    QTest::mouseClick(second.form()->cmdPreview, Qt::LeftButton);
    EXPECT_FALSE(previewed.getAudioPreviewMode());
}

TEST_F(VolumeStripTest, DelayMenuEntries)
{
    AVSource src("DSLR", "Mic");
    CVolumeWidget strip(&src, nullptr);
    const QList<QAction*> entries = strip.delayActions();
    ASSERT_EQ(entries.size(), 24);
    EXPECT_EQ(entries.first()->text(), "0 ms");
    EXPECT_EQ(entries[1]->text(), "80 ms");
    EXPECT_EQ(entries.last()->text(), "960 ms");
    EXPECT_EQ(delayEntry(strip, 40), nullptr);
    for (int i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i]->data().toInt() - entries[i - 1]->data().toInt(), i == 1 ? 80 : 40);
    for (QAction* a : entries)
        EXPECT_TRUE(a->isCheckable() && !a->isChecked());
    EXPECT_EQ(strip.contextMenu()->actions().last()->menu()->title(), "Set delay");
}

// A change is an undo of the delay in force, then the new value once the
// mix has applied the undo; the tick mark is always on the delay in force.
TEST_F(VolumeStripTest, DelayChangesInSequence)
{
    DelayRecordingSource src;
    CVolumeWidget strip(&src, nullptr);
    const int step = TestEnv::scaledMs(CVolumeWidget::kDelayStepMs * 4);

    delayEntry(strip, 200)->trigger();
    EXPECT_EQ(src.asked, std::vector<int>({200}));
    EXPECT_EQ(checkedDelays(strip), std::vector<int>({200}));
    mixUntilSettled(src);

    delayEntry(strip, 80)->trigger();
    EXPECT_EQ(src.asked, std::vector<int>({200, 0}));
    EXPECT_EQ(checkedDelays(strip), std::vector<int>({0})); // the undo is what is in force now
    mixUntilSettled(src);
    ASSERT_TRUE(QTest::qWaitFor([&] { return src.asked.size() == 3; }, step));
    EXPECT_EQ(src.asked.back(), 80);
    EXPECT_EQ(src.getDelayMs(), 80);
    EXPECT_EQ(checkedDelays(strip), std::vector<int>({80}));
    mixUntilSettled(src);

    // Back to no delay: only the undo.
    delayEntry(strip, 0)->trigger();
    EXPECT_EQ(src.asked.back(), 0);
    EXPECT_EQ(checkedDelays(strip), std::vector<int>({0}));
    mixUntilSettled(src);
    QTest::qWait(CVolumeWidget::kDelayStepMs + 200);
    EXPECT_EQ(src.asked.size(), 4u);
    EXPECT_EQ(strip.delayInForce(), 0);
}

// Choices made while a change is under way never stack up: the source ends
// on the last choice alone, and no refused value is shown as set.
TEST_F(VolumeStripTest, QuickDelayChoicesDoNotPileUp)
{
    DelayRecordingSource src;
    CVolumeWidget strip(&src, nullptr);
    const int step = TestEnv::scaledMs(CVolumeWidget::kDelayStepMs * 6);

    delayEntry(strip, 200)->trigger(); // ten chunks still to build up
    delayEntry(strip, 80)->trigger();  // its undo is refused while they build
    delayEntry(strip, 160)->trigger();
    EXPECT_EQ(src.getDelayMs(), 200);
    EXPECT_EQ(checkedDelays(strip), std::vector<int>({200}));

    // The mix keeps running; the strip retries the undo, then sets 160.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        mixTick(src);
        return src.getDelayMs() == 160 && src.getPendingChunks() == 0;
    }, step));
    EXPECT_EQ(checkedDelays(strip), std::vector<int>({160}));
    EXPECT_EQ(std::count(src.asked.begin(), src.asked.end(), 80), 0);
    // Nothing further is on its way.
    QTest::qWait(CVolumeWidget::kDelayStepMs + 200);
    EXPECT_EQ(src.getDelayMs(), 160);
    EXPECT_EQ(src.asked.back(), 160);
}

TEST_F(VolumeStripTest, AudioPanelFollowsTheEngineAndTheRemoteControl)
{
    AVSource first("DSLR", "First");
    AVSource second("DSLR", "Second");
    AVSource stranger("DSLR", "Stranger");
    CAudioPanel panel;
    EXPECT_EQ(panel.objectName(), "AudioPanel");
    panel.onNewAudio(&first);
    panel.onNewAudio(&second);
    ASSERT_EQ(panel.strips().size(), 2);
    EXPECT_EQ(panel.strips()[1]->toolTip(), second.getTitle());

    second.mute();
    QJsonArray info;
    panel.get_audios_info(&info);
    EXPECT_EQ(info, QJsonArray({true, false}));

    panel.onDelAudio(&stranger);
    EXPECT_EQ(panel.strips().size(), 2);
    panel.onDelAudio(&first);
    ASSERT_EQ(panel.strips().size(), 1);
    EXPECT_EQ(panel.strips()[0]->source(), &second);

    info = QJsonArray({"kept"}); // appended to, never cleared
    panel.get_audios_info(&info);
    EXPECT_EQ(info, QJsonArray({"kept", false}));

    // Index 0 is now the second source. Its strip showed "on" while the
    // source was muted from outside, so the first toggle mutes it.
    panel.turnAudioByIndex(0);
    EXPECT_EQ(panel.strips()[0]->form()->cmdMute->property("state").toString(), "off");
    panel.turnAudioByIndex(0);
    EXPECT_FALSE(second.isMuted());
    for (int index : {-1, 1, 5}) {
        panel.turnAudioByIndex(index);
        EXPECT_FALSE(second.isMuted()) << index;
        EXPECT_FALSE(first.isMuted()) << index;
    }

    // The panel's timer refreshes the meters.
    panel.resize(126, 320);
    panel.show();
    second.setLevel(0.0f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.strips()[0]->form()->silenceLevel->height() == 0; },
                                TestEnv::scaledMs(2000)));
}

TEST_F(VolumeStripTest, MainPanelShowsAStripPerMixedSource)
{
    ComposingEngine engine;
    TestAudioSources::installMaker();
    MainPanel panel;
    panel.resize(1000, 700);
    panel.show();
    panel.rePosition();
    CAudioPanel* audio = panel.audioPanel();
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->geometry(), MainPanel::normalPlacement(panel.size(), 0, false, 10).audio);

    auto* mic = qobject_cast<AVSource*>(engine.manager.addSource("AUDIO", "Desk mic#msp#none", QVariant()));
    ASSERT_TRUE(mic);
    ASSERT_EQ(audio->strips().size(), 1);
    EXPECT_EQ(audio->strips()[0]->source(), static_cast<IAudioSource*>(mic));
    EXPECT_DOUBLE_EQ(mic->getVolume(), 1.0);

    engine.manager.delSource("Desk mic#msp#none");
    EXPECT_TRUE(audio->strips().isEmpty());
    QApplication::processEvents();
}
