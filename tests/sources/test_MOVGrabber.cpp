#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/Manager.h"
#include "sources/AVSource.h"
#include "sources/MOVGrabber.h"
#include "tests/core/FilterSetTest.h"
#include "tests/support/FrameCounterMedia.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ToneTools.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;
constexpr int kChunkBytes = AVSource::kChunkFrames * 4;
constexpr double kToneHz = 440;

// Movie and sound files made once for all tests: frame-counter pictures at
// 25 fps and a 440 Hz tone.
class MovieFiles
{
public:
    static MovieFiles& get()
    {
        static MovieFiles files;
        return files;
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString error;

private:
    MovieFiles()
    {
        const QStringList h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        const QStringList aac = {"-c:a", "aac", "-b:a", "96k"};
        auto picture = [](double seconds) {
            return QStringList{"-f", "lavfi", "-i", FrameCounterMedia::graph(64, 48, 25, seconds, false)};
        };
        auto tone = [](double seconds) {
            return QStringList{"-f", "lavfi", "-i", QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds)};
        };
        struct File { QString name; QStringList args; };
        const std::vector<File> files = {
            {"clip.mov", picture(3) + tone(3) + h264 + aac + QStringList{"-ac", "2"}},
            {"clip.mp4", picture(3) + tone(3) + h264 + aac + QStringList{"-ac", "2"}},
            {"short.mp4", picture(0.4) + tone(0.4) + h264 + aac},
            {"silent.mp4", picture(0.4) + h264},
            {"tone.m4a", tone(3) + aac},
        };
        for (const File& f : files) {
            if (!FrameCounterMedia::makeFile(dir.filePath(f.name), f.args, &error))
                return;
        }
    }
    QTemporaryDir dir;
};

class MoviePlayer : public FilterSetTest
{
protected:
    void SetUp() override
    {
        FilterSetTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(MovieFiles::get().error.isEmpty()) << MovieFiles::get().error.toStdString();
    }

    std::unique_ptr<AVSource> open(const QString& name)
    {
        return std::unique_ptr<AVSource>(new AVSource("VIDEO", MovieFiles::get().path(name)));
    }

    // One draw at the next tick; the frame number shown, or -1.
    int drawFrame(AVSource& src)
    {
        int w = 0;
        int h = 0;
        src.draw(++tick, &w, &h);
        if (w == 0 || h == 0)
            return -1;
        return FrameCounterMedia::frameNumber(showTexture(src.texture, w, h));
    }

    // What the audio mix does on one tick, minus the mixing.
    bool mixTick(AVSource& src, std::vector<int16_t>* heard = nullptr)
    {
        src.prefillAudioForMix(kChunkBytes);
        unsigned int* chunk = nullptr;
        if (!src.readAudioChunk(&chunk))
            return false;
        if (heard) {
            const int16_t* s = reinterpret_cast<const int16_t*>(chunk);
            heard->insert(heard->end(), s, s + AVSource::kChunkFrames * 2);
        }
        src.releaseAudioChunk();
        return true;
    }

    unsigned tick = 0;
};

} // namespace

TEST_F(MoviePlayer, FirstPictureThenPlayback)
{
    for (const QString name : {"clip.mov", "clip.mp4"}) {
        SCOPED_TRACE(name.toStdString());
        std::unique_ptr<AVSource> src = open(name);
        EXPECT_TRUE(src->getHasAudio());
        EXPECT_TRUE(src->movieHasVideo);
        EXPECT_TRUE(src->fileAudio);
        EXPECT_TRUE(src->getCameraFormats().isEmpty());

        // Paused at the start, the first picture shows.
        int first = -1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (first = drawFrame(*src)) >= 0; }, kWaitMs));
        EXPECT_EQ(first, 0);
        EXPECT_EQ(src->width, 64);
        EXPECT_EQ(src->height, 48);

        src->play();
        int later = -1;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const int n = drawFrame(*src);
            if (n > 0)
                later = n;
            return later > 0;
        }, kWaitMs));
        src->shutdown();
    }
}

TEST_F(MoviePlayer, NoSoundBeforeTheFirstPicture)
{
    std::unique_ptr<AVSource> src = open("clip.mp4");
    LogCapture log;
    src->play();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(mixTick(*src));
    EXPECT_EQ(src->availableAudioFrames(), 0);
    EXPECT_FALSE(log.linesStartingWith("wait video..").isEmpty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return drawFrame(*src) >= 0; }, kWaitMs));
    std::vector<int16_t> heard;
    for (int i = 0; i < 60; ++i)
        mixTick(*src, &heard);
    // The file's 48 kHz tone arrives at 44.1 kHz, whole 20 ms chunks.
    ASSERT_GE(heard.size(), size_t(40 * AVSource::kChunkFrames * 2));
    EXPECT_NEAR(ToneTools::dominantFrequency(heard.data() + 8820, 8820), kToneHz, 10);
    EXPECT_GT(ToneTools::toneAmplitude(heard.data() + 8820, 8820, kToneHz), 1500);
    src->shutdown();
}

TEST_F(MoviePlayer, PauseStopsReading)
{
    std::unique_ptr<AVSource> src = open("clip.mov");
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawFrame(*src) >= 0; }, kWaitMs));
    src->play();
    for (int i = 0; i < 5; ++i)
        src->prefillAudioForMix(kChunkBytes);
    ASSERT_GT(src->availableAudioFrames(), 0);

    src->pause();
    while (mixTick(*src)) {
    }
    const int left = src->availableAudioFrames();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(mixTick(*src));
    EXPECT_EQ(src->availableAudioFrames(), left);

    // Resuming goes on where the reading stopped.
    src->play();
    int pulled = 0;
    for (int i = 0; i < 10; ++i)
        pulled += mixTick(*src) ? 1 : 0;
    EXPECT_GT(pulled, 0);
    src->shutdown();
}

TEST_F(MoviePlayer, SoundOnlyFileShowsTheSplashAndPlaysAtOnce)
{
    std::unique_ptr<AVSource> src = open("tone.m4a");
    EXPECT_TRUE(src->getHasAudio());
    EXPECT_FALSE(src->movieHasVideo);
    int w = 0;
    int h = 0;
    EXPECT_TRUE(src->draw(1, &w, &h));
    EXPECT_EQ(QSize(w, h), QSize(800, 550));
    EXPECT_FALSE(src->vflip);
    EXPECT_NE(src->texture, 0u);
    EXPECT_TRUE(src->draw(2, &w, &h));
    EXPECT_EQ(QSize(w, h), QSize(800, 550));

    // Nothing to wait for: sound flows as soon as it plays.
    src->play();
    std::vector<int16_t> heard;
    for (int i = 0; i < 30; ++i)
        mixTick(*src, &heard);
    ASSERT_GE(heard.size(), size_t(20 * AVSource::kChunkFrames * 2));
    EXPECT_NEAR(ToneTools::dominantFrequency(heard.data() + 4410, 8820), kToneHz, 10);
    src->shutdown();
}

TEST_F(MoviePlayer, EndWithoutLoopFinishesOnceAndKeepsTheLastPicture)
{
    std::unique_ptr<AVSource> src = open("short.mp4");
    QSignalSpy finished(src.get(), &AVSource::movieFinished);
    src->play();
    int last = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const int n = drawFrame(*src);
        if (n >= 0)
            last = n;
        return finished.count() > 0;
    }, kWaitMs));
    QTest::qWait(500);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(src->moviePlayer()->isPlay());
    // 0.4 s at 25 fps: frames 0-9.
    EXPECT_EQ(last, 9);
    int w = 0;
    int h = 0;
    src->draw(++tick, &w, &h);
    EXPECT_EQ(QSize(w, h), QSize(64, 48));
    src->shutdown();
}

TEST_F(MoviePlayer, LoopRestartsAtTheEnd)
{
    struct Case { QString file; bool newPlayer; };
    for (const Case& c : {Case{"short.mp4", true}, Case{"silent.mp4", false}}) {
        SCOPED_TRACE(c.file.toStdString());
        std::unique_ptr<AVSource> src = open(c.file);
        src->loop = true;
        QSignalSpy finished(src.get(), &AVSource::movieFinished);
        LogCapture log;
        const std::shared_ptr<MOVGrabber> first = src->moviePlayer();
        src->play();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            drawFrame(*src);
            if (src->fileAudio)
                src->prefillAudioForMix(kChunkBytes);
            return log.linesStartingWith("restart video").size() >= 2;
        }, kWaitMs));
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(src->moviePlayer() != first, c.newPlayer);
        EXPECT_TRUE(src->moviePlayer()->isPlay());
        src->shutdown();
    }
}

TEST_F(MoviePlayer, StartingPlaybackBuildsThePositiveDelayAgain)
{
    std::unique_ptr<AVSource> src = open("clip.mp4");
    src->addAudioDelay(100);
    EXPECT_EQ(src->getPendingChunks(), 5);
    for (int i = 0; i < 5; ++i)
        src->readAudioChunk(nullptr);
    ASSERT_EQ(src->getPendingChunks(), 0);

    src->play_pause(); // starts
    EXPECT_EQ(src->getPendingChunks(), 5);
    for (int i = 0; i < 5; ++i)
        src->readAudioChunk(nullptr);
    src->play_pause(); // pauses: no change
    EXPECT_EQ(src->getPendingChunks(), 0);
    src->play();
    EXPECT_EQ(src->getPendingChunks(), 5);

    // A camera or microphone has no player to start.
    AVSource mic("AUDIO", "Nothing here");
    mic.addAudioDelay(100);
    for (int i = 0; i < 5; ++i)
        mic.readAudioChunk(nullptr);
    mic.play();
    EXPECT_EQ(mic.getPendingChunks(), 0);
    src->shutdown();
}

TEST_F(MoviePlayer, UnreadableFileHasNoSoundAndShowsTheSplash)
{
    LogCapture log;
    std::unique_ptr<AVSource> src(new AVSource("VIDEO", MovieFiles::get().path("missing.mov")));
    EXPECT_EQ(log.linesStartingWith("AVPlayer Failed").size(), 1);
    EXPECT_FALSE(src->getHasAudio());
    int w = -1;
    int h = -1;
    // No picture track: drawn like a sound-only file.
    EXPECT_TRUE(src->draw(1, &w, &h));
    EXPECT_EQ(QSize(w, h), QSize(800, 550));
    src->play();
    src->prefillAudioForMix(kChunkBytes);
    EXPECT_EQ(src->availableAudioFrames(), 0);
    src->shutdown();
}

TEST_F(MoviePlayer, EngineMakesFileSources)
{
    installEngineParts();
    const EngineFactory::SourceMaker maker = EngineFactory::sourceMaker("AVSource");
    ASSERT_TRUE(maker);
    for (const QString name : {"clip.mp4", "silent.mp4"}) {
        const MadeSource made = maker("VIDEO", MovieFiles::get().path(name), QVariant());
        ASSERT_TRUE(made.object && made.video && made.av && made.audio);
        EXPECT_EQ(made.hasAudio, name == "clip.mp4") << name.toStdString();
        made.av->shutdown();
        delete made.object;
    }
    EngineFactory::reset();
}

TEST_F(MoviePlayer, EngineMixesTheFilesSoundOnceThePictureIsDrawn)
{
    installEngineParts();
    {
        Manager manager;
        QSignalSpy announced(&manager, &Manager::newAudio);
        const QString path = MovieFiles::get().path("clip.mov");
        auto* src = qobject_cast<AVSource*>(manager.addSource("VIDEO", path, QVariant()));
        ASSERT_TRUE(src);
        EXPECT_EQ(announced.count(), 1);
        src->play();

        std::vector<int16_t> programme;
        auto audioTick = [&] {
            std::vector<int16_t> buffer(AVSource::kChunkFrames * 2, 0);
            manager.master_audio_tick(reinterpret_cast<char*>(buffer.data()), 0, 0, kChunkBytes);
            programme.insert(programme.end(), buffer.begin(), buffer.end());
        };
        for (int i = 0; i < 5; ++i)
            audioTick();
        EXPECT_EQ(ToneTools::rms(programme.data(), int(programme.size() / 2)), 0.0);

        ASSERT_TRUE(QTest::qWaitFor([&] { return drawFrame(*src) >= 0; }, kWaitMs));
        programme.clear();
        for (int i = 0; i < 40; ++i)
            audioTick();
        EXPECT_NEAR(ToneTools::dominantFrequency(programme.data() + 8820, 8820), kToneHz, 10);
        manager.delSource(path);
        EXPECT_FALSE(src->moviePlayer());
        delete src;
    }
    EngineFactory::reset();
}
