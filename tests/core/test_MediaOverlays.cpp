// Media overlays through the real engine and compositor: blend codes against
// a CPU reference, name order and replacement, GIF frames, movie end and
// loop, the overlay's sound in the mix, files that do not open, and memory
// over many loads and deletes.
#include "core/MOSource.h"
#include "sources/AVSource.h"
#include "tests/core/MainSceneTest.h"
#include "tests/support/EventWait.h"
#include "tests/support/FrameCounterMedia.h"
#include "tests/support/OverlayMedia.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TestGif.h"
#include "tests/support/ToneTools.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <cmath>
#include <vector>

namespace {

class MediaOverlayTest : public MainSceneTest
{
protected:
    void SetUp() override
    {
        MainSceneTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        OverlayMedia::installMoviePlayer(); // movies through the real player
    }

    MOSource* add(const QString& name, const QString& type, const QString& file)
    {
        return manager->addMediaOverlaySource(name, type, file);
    }

    QColor centre(const QImage& p, int x, int y) { return QColor(p.pixel(x, y)); }

    // One video frame and one audio tick, then the rest of 20 ms of events.
    std::vector<int16_t> pump()
    {
        std::vector<int16_t> chunk(AVSource::kChunkFrames * 2, 0);
        manager->master_audio_tick(reinterpret_cast<char*>(chunk.data()), tick, 0, int(chunk.size() * 2));
        mix();
        EventWait::spin(20);
        return chunk;
    }
    // The tone's amplitude over `ticks` audio ticks.
    double toneOver(int ticks)
    {
        std::vector<int16_t> all;
        for (int i = 0; i < ticks; ++i) {
            const std::vector<int16_t> c = pump();
            all.insert(all.end(), c.begin(), c.end());
        }
        return ToneTools::toneAmplitude(all.data(), int(all.size() / 2), 440);
    }
};

// What the compositor's blend of `over` onto `under` gives for a blend code.
QColor blendReference(int code, QColor under, QColor over)
{
    const double s[3] = {over.redF(), over.greenF(), over.blueF()};
    const double d[3] = {under.redF(), under.greenF(), under.blueF()};
    double sa = over.alphaF();
    const bool black = code >= 3 && code <= 5;
    if (black && s[0] < 0.017 && s[1] < 0.017 && s[2] < 0.017)
        sa = 0.222222;
    const int mode = (code == 1 || code == 4) ? 1 : (code == 2 || code == 5) ? 2 : 0;
    int out[3];
    for (int i = 0; i < 3; ++i) {
        double v = 0;
        if (mode == 0)
            v = s[i] * sa + d[i] * (1 - sa);
        else if (mode == 1)
            v = s[i] + d[i] * (1 - s[i]);
        else
            v = s[i] * d[i] + d[i] * (1 - sa);
        out[i] = int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    return QColor(out[0], out[1], out[2]);
}

} // namespace

TEST_F(MediaOverlayTest, EachBlendCodeMatchesTheReferenceOnTheProgramme)
{
    // Left: a translucent colour; right: near-black, which the black filter
    // of codes 3-5 makes translucent.
    const QColor translucent(200, 100, 50, 128);
    const QColor nearBlack(2, 2, 2, 255);
    QImage overlay(W, H, QImage::Format_ARGB32);
    overlay.fill(translucent);
    for (int y = 0; y < H; ++y)
        for (int x = W / 2; x < W; ++x)
            overlay.setPixelColor(x, y, nearBlack);
    const QString file = savePicture("overlay.png", overlay);

    for (int code : {0, 1, 2, 3, 4, 5, 7}) {
        SCOPED_TRACE(testing::Message() << "blend code " << code);
        MOSource* mo = add("1", "IMAGE", file);
        ASSERT_NE(mo, nullptr);
        EXPECT_TRUE(mo->allowsBlendMode());
        mo->blendMode = code;
        mo->activate();
        mix();
        const QImage out = picture(mix().ndi);
        EXPECT_TRUE(near(centre(out, W / 4, H / 2), blendReference(code, background, translucent), 3));
        EXPECT_TRUE(near(centre(out, 3 * W / 4, H / 2), blendReference(code, background, nearBlack), 3));
    }
    // Stopped: the programme alone.
    manager->getMainScene()->mediaOverlay("1")->deactivate();
    EXPECT_TRUE(near(centre(picture(mix().ndi), W / 4, H / 2), background, 2));
}

TEST_F(MediaOverlayTest, OverlaysDrawInNameOrderAndANameHoldsOneOverlay)
{
    const QString red = solidPicture("red.png", QSize(W, H), Qt::red);
    const QString green = solidPicture("green.png", QSize(W, H), Qt::green);
    const QString blue = solidPicture("blue.png", QSize(W, H), Qt::blue);

    // Made in the other order: "2" still lies on top of "1".
    add("2", "IMAGE", red)->activate();
    add("1", "IMAGE", green)->activate();
    EXPECT_TRUE(near(centre(picture(mix().ndi), W / 2, H / 2), Qt::red, 2));

    // A new file under "2" takes the place of the first one.
    MOSource* second = add("2", "IMAGE", blue);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(scene->mediaOverlayNames(), (QStringList{"1", "2"}));
    EXPECT_EQ(scene->mediaOverlay("2"), second);
    EXPECT_FALSE(second->active); // made stopped
    EXPECT_TRUE(near(centre(picture(mix().ndi), W / 2, H / 2), Qt::green, 2));
    second->activate();
    EXPECT_TRUE(near(centre(picture(mix().ndi), W / 2, H / 2), Qt::blue, 2));
}

TEST_F(MediaOverlayTest, AGifOverlayStepsItsFramesAndRestartsFromTheFirst)
{
    // Upper-case suffix: still an animation.
    const QString path = dir.filePath("anim.GIF");
    ASSERT_EQ(TestGif::make(path, {Qt::red, Qt::blue}, {200, 200}, QSize(W, H)), QString());
    MOSource* mo = add("1", "IMAGE", path);
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(mo->kind, MOSource::Gif);
    mo->activate();

    QList<QColor> tops;
    for (int i = 0; i < 16; ++i) { // 640 ms of ticks
        const QImage out = picture(mix().ndi);
        tops.append(centre(out, W / 2, H / 4));
        // Each frame's bottom half is white: the picture is the right way up.
        EXPECT_TRUE(near(centre(out, W / 2, 3 * H / 4), Qt::white, 8)) << "frame " << i;
    }
    auto shows = [&](QColor c) {
        return std::any_of(tops.begin(), tops.end(), [&](QColor t) { return bool(near(t, c, 8)); });
    };
    EXPECT_TRUE(near(tops.first(), Qt::red, 8));
    EXPECT_TRUE(shows(Qt::blue));

    // Stopped on blue or red, it starts again from red.
    mo->deactivate();
    mix();
    mo->activate();
    EXPECT_TRUE(near(centre(picture(mix().ndi), W / 2, H / 4), Qt::red, 8));
}

TEST_F(MediaOverlayTest, AMovieWithoutLoopEndsOnceAndWithLoopGoesOn)
{
    ASSERT_EQ(OverlayMedia::error(), QString());
    struct Case
    {
        bool loop;
        int finishedSignals;
    };
    for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(c.loop ? "loop on" : "loop off");
        MOSource* mo = add("1", "VIDEO", OverlayMedia::shortMovie());
        ASSERT_NE(mo, nullptr);
        EXPECT_TRUE(mo->hasPicture);
        EXPECT_TRUE(mo->allowsBlendMode());
        QSignalSpy finished(mo, &MOSource::onFinished);
        mo->setLoop(c.loop);
        mo->activate();
        // The movie is blue; it shows on the programme while it plays.
        bool blueSeen = false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < TestEnv::scaledMs(3000)) {
            pump();
            if (mo->active && near(centre(picture(mix().ndi), W / 2, H / 2), Qt::blue, 12))
                blueSeen = true;
        }
        EXPECT_TRUE(blueSeen);
        EXPECT_EQ(finished.count(), c.finishedSignals);
        EXPECT_EQ(bool(mo->active), c.loop);
        if (!c.loop) // ended: no longer drawn
            EXPECT_TRUE(near(centre(picture(mix().ndi), W / 2, H / 2), background, 2));
        manager->delMediaOverlaySource("1");
    }
}

TEST_F(MediaOverlayTest, AMovieStoppedHalfWayStartsAgainFromItsBeginning)
{
    // Frames that carry their number (modulo 50).
    const QString path = dir.filePath("counter.mp4");
    QString error;
    ASSERT_TRUE(FrameCounterMedia::makeFile(
        path, {"-f", "lavfi", "-i", FrameCounterMedia::graph(64, 48, 25, 4, false), "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p"}, &error)) << error.toStdString();
    MOSource* mo = add("1", "VIDEO", path);
    ASSERT_NE(mo, nullptr);
    mo->activate();
    int shown = -1;
    ASSERT_TRUE(EventWait::spinUntil([&] {
        shown = FrameCounterMedia::frameNumber(picture(mix().ndi));
        return shown >= 20 && shown < 40;
    }, TestEnv::scaledMs(5000))) << "last frame number " << shown;

    mo->deactivate();
    mix();
    mo->activate();
    int first = -1;
    ASSERT_TRUE(EventWait::spinUntil([&] {
        first = FrameCounterMedia::frameNumber(picture(mix().ndi));
        return first >= 0;
    }, TestEnv::scaledMs(3000)));
    EXPECT_LT(first, 10);
}

TEST_F(MediaOverlayTest, AnOverlaysSoundJoinsTheMixAtItsVolumeAndLeavesItWhenStopped)
{
    ASSERT_EQ(OverlayMedia::error(), QString());
    MOSource* mo = add("1", "VIDEO", OverlayMedia::toneWav());
    ASSERT_NE(mo, nullptr);
    ASSERT_TRUE(mo->hasAudio);
    EXPECT_FALSE(mo->hasPicture);
    EXPECT_FALSE(mo->allowsBlendMode());
    EXPECT_TRUE(manager->audioSourceList().contains(mo->avSource));

    // Going live or recording warns while only media overlays give sound.
    QStringList warnings;
    QObject::connect(manager.get(), &Manager::warning,
                     [&](QString title, QString text) { warnings << title + ": " + text; });
    manager->notifyAudioExists();
    EXPECT_EQ(warnings, QStringList({"WARNING: you have not active AUDIO devices"}));
    mo->avSource->isMediaOverlay = false; // as a microphone or movie slot would be
    manager->notifyAudioExists();
    EXPECT_EQ(warnings.size(), 1);
    mo->avSource->isMediaOverlay = true;

    // Loaded but stopped: silent.
    EXPECT_LT(toneOver(10), 20.0);

    mo->avSource->setVolume(0.5);
    mo->activate();
    double half = 0;
    ASSERT_TRUE(EventWait::spinUntil([&] { return (half = toneOver(5)) > 500; }, TestEnv::scaledMs(5000)));
    half = toneOver(10);
    mo->avSource->setVolume(1.0);
    toneOver(2);
    const double full = toneOver(10);
    // The file's tone: 1/8 of full scale, 3 dB down in each channel from
    // ffmpeg's mono-to-stereo mix.
    const double fileLevel = 32767 / 8.0 * M_SQRT1_2;
    EXPECT_NEAR(full, fileLevel, fileLevel * 0.15);
    EXPECT_NEAR(half / full, 0.5, 0.08);

    // Stopped: silent at once, not after what was read ahead.
    mo->deactivate();
    EXPECT_LT(toneOver(10), 20.0);
    // Deleted: out of the mix list.
    AudioMixInput* player = mo->avSource;
    manager->delMediaOverlaySource("1");
    EXPECT_FALSE(manager->audioSourceList().contains(player));
    EXPECT_EQ(scene->mediaOverlay("1"), nullptr);
}

TEST_F(MediaOverlayTest, AFileThatDoesNotOpenGivesNoOverlay)
{
    QFile text(dir.filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture, not a movie\n");
    text.close();
    QFile fakeGif(dir.filePath("fake.gif"));
    ASSERT_TRUE(fakeGif.open(QIODevice::WriteOnly));
    fakeGif.write("GIF89a but nothing more");
    fakeGif.close();

    struct Case
    {
        QString type;
        QString file;
    };
    const QList<Case> cases = {
        {"IMAGE", dir.filePath("missing.png")}, {"IMAGE", dir.filePath("fake.gif")},
        {"IMAGE", dir.filePath("notes.txt")},   {"VIDEO", dir.filePath("missing.mov")},
        {"VIDEO", dir.filePath("notes.txt")},   {"OTHER", solidPicture("ok.png", QSize(8, 8), Qt::red)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.type + " " + c.file).toStdString());
        const int logsBefore = manager->getLogs().size();
        EXPECT_EQ(add("1", c.type, c.file), nullptr);
        EXPECT_TRUE(scene->mediaOverlayNames().isEmpty());
        EXPECT_TRUE(manager->audioSourceList().isEmpty());
        const QStringList logs = manager->getLogs().mid(logsBefore);
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString& l) {
            return l.startsWith("MEDIA OVERLAY:");
        })) << logs.join(" | ").toStdString();
        EXPECT_TRUE(near(centre(picture(mix().ndi), W / 2, H / 2), background, 2));
    }
}

TEST_F(MediaOverlayTest, LoadingAndDeletingManyTimesDoesNotGrowMemory)
{
    ASSERT_EQ(OverlayMedia::error(), QString());
    // A large still: a picture or texture kept per load would show at once.
    const QString still = solidPicture("large.png", QSize(1920, 1080), QColor(10, 200, 10));
    auto cycle = [&](int i) {
        const bool movie = i % 2 == 1;
        MOSource* mo = add(QString::number(1 + i % 6), movie ? "VIDEO" : "IMAGE",
                           movie ? OverlayMedia::shortMovie() : still);
        ASSERT_NE(mo, nullptr);
        mo->activate();
        pump();
        manager->delMediaOverlaySource(QString::number(1 + i % 6));
        mix(); // the compositor frees what it drew
    };
    for (int i = 0; i < 20; ++i)
        cycle(i);
    EventWait::spin(100);
    const qint64 before = ProcessMemory::residentKb();
    for (int i = 20; i < 200; ++i)
        cycle(i);
    EventWait::spin(100);
    const qint64 grownMb = (ProcessMemory::residentKb() - before) / 1024;
    // 180 kept stills alone would be well over 1 GB.
    EXPECT_LT(grownMb, 120 + ProcessMemory::allocatorSlackMb());
    EXPECT_TRUE(scene->mediaOverlayNames().isEmpty());
    EXPECT_TRUE(manager->audioSourceList().isEmpty());
}
