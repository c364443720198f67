#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/Manager.h"
#include "platform/FFmpegFileInput.h"
#include "sources/AVSource.h"
#include "sources/MOVGrabber.h"
#include "sources/MediaDecoder.h"
#include "core/SceneSlot.h"
#include "tests/core/FilterSetTest.h"
#include "tests/support/GuiHeartbeat.h"
#include "tests/support/EventWait.h"
#include "tests/support/FrameCounterMedia.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ThreadNames.h"
#include "tests/support/RealSourcesEngine.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToneTools.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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
        // Blue with a red square at the top left of the stored picture.
        const QStringList marked = {"-f", "lavfi", "-i",
                                    "color=c=blue:s=64x48:d=0.4,drawbox=x=0:y=0:w=16:h=16:color=red:t=fill"};
        // The mov "rotate" tag of a stream copy becomes the track's display
        // matrix, as a phone writes it.
        auto turned = [this](int degrees) {
            return QStringList{"-i", dir.filePath("mark.mp4"), "-c", "copy", "-metadata:s:v:0",
                               QString("rotate=%1").arg(degrees)};
        };
        // Sound only in the first 200 ms: the start of each loop is heard.
        auto burst = [](double seconds) {
            return QStringList{"-f", "lavfi", "-i",
                               QString("aevalsrc=if(lt(t\\,0.2)\\,0.5*sin(2*PI*440*t)\\,0):s=48000:d=%1").arg(seconds)};
        };
        struct File { QString name; QStringList args; };
        const std::vector<File> files = {
            {"clip.mov", picture(3) + tone(3) + h264 + aac + QStringList{"-ac", "2"}},
            {"clip.mp4", picture(3) + tone(3) + h264 + aac + QStringList{"-ac", "2"}},
            {"short.mp4", picture(0.4) + tone(0.4) + h264 + aac},
            {"loop.mp4", picture(1) + burst(1) + h264 + aac + QStringList{"-ac", "2"}},
            {"silent.mp4", picture(0.4) + h264},
            {"tone.m4a", tone(3) + aac},
            {"slow.mov", picture(8) + tone(8) + h264 + aac + QStringList{"-ac", "2"}},
            {"mark.mp4", marked + h264},
            {"turned90.mp4", turned(90)},
            {"turned180.mp4", turned(180)},
            {"turned270.mp4", turned(270)},
        };
        for (const File& f : files) {
            if (!FrameCounterMedia::makeFile(dir.filePath(f.name), f.args, &error))
                return;
        }
        // A playlist that names a movie beside it.
        QFile list(dir.filePath("playlist.mov"));
        if (!list.open(QIODevice::WriteOnly) || list.write("ffconcat version 1.0\nfile clip.mp4\n") < 0)
            error = "cannot write the playlist";
    }
    QTemporaryDir dir;
};

// Stands for a slow disk under one file: every read of it counts, and
// sleeps while a stall is set. The hook shares its state, so a read still
// sleeping when the test ends finds it alive.
class SlowDisk
{
public:
    explicit SlowDisk(const QString& path)
    {
        auto stall = stallMs;
        auto count = readCount;
        FFmpegFileInput::setReadHook([path, stall, count](const QString& read) {
            if (read != path)
                return;
            ++*count;
            if (const int ms = *stall)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
    }
    ~SlowDisk() { FFmpegFileInput::setReadHook({}); }
    void stall(int ms) { *stallMs = ms; }
    int reads() const { return *readCount; }

private:
    std::shared_ptr<std::atomic<int>> stallMs = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> readCount = std::make_shared<std::atomic<int>>(0);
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

    // One draw at the next tick; the picture drawn, or a null image.
    QImage drawPicture(AVSource& src)
    {
        int w = 0;
        int h = 0;
        src.draw(++tick, &w, &h);
        if (w == 0 || h == 0)
            return QImage();
        return showTexture(src.texture, w, h);
    }

    // One draw at the next tick; the frame number shown, or -1.
    int drawFrame(AVSource& src)
    {
        const QImage picture = drawPicture(src);
        return picture.isNull() ? -1 : FrameCounterMedia::frameNumber(picture);
    }

    // What the audio mix does with a source on one tick, minus the mixing.
    bool mixTick(AVSource& src, std::vector<int16_t>* heard = nullptr)
    {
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

    // Takes `chunks` chunks as the player brings them, drawing meanwhile as
    // the video clock does.
    bool listen(AVSource& src, int chunks, std::vector<int16_t>* heard = nullptr)
    {
        int got = 0;
        return QTest::qWaitFor([&] {
            int w = 0;
            int h = 0;
            src.draw(++tick, &w, &h);
            while (got < chunks && mixTick(src, heard))
                ++got;
            return got >= chunks;
        }, kWaitMs);
    }

    bool soundAhead(AVSource& src, int chunks)
    {
        return QTest::qWaitFor([&] { return src.availableAudioFrames() >= chunks * AVSource::kChunkFrames; },
                               kWaitMs);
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
    // The player runs, but its sound waits for the picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.linesStartingWith("wait video..").isEmpty(); }, kWaitMs));
    QTest::qWait(300);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(mixTick(*src));
    EXPECT_EQ(src->availableAudioFrames(), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return drawFrame(*src) >= 0; }, kWaitMs));
    std::vector<int16_t> heard;
    // The file's 48 kHz tone arrives at 44.1 kHz, whole 20 ms chunks.
    ASSERT_TRUE(listen(*src, 40, &heard));
    EXPECT_NEAR(ToneTools::dominantFrequency(heard.data() + 8820, 8820), kToneHz, 10);
    EXPECT_GT(ToneTools::toneAmplitude(heard.data() + 8820, 8820, kToneHz), 1500);
    // Said once while waiting, not at every look.
    EXPECT_EQ(log.linesStartingWith("wait video..").size(), 1);
    src->shutdown();
}

TEST_F(MoviePlayer, PauseStopsReading)
{
    SlowDisk disk(MovieFiles::get().path("clip.mov")); // no stall: counts the reads
    std::unique_ptr<AVSource> src = open("clip.mov");
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawFrame(*src) >= 0; }, kWaitMs));
    src->play();
    ASSERT_TRUE(soundAhead(*src, 5));

    src->pause();
    const int ahead = src->availableAudioFrames();
    // Let a read under way when the pause came end.
    QTest::qWait(100);
    const int reads = disk.reads();
    QTest::qWait(500);
    EXPECT_EQ(disk.reads(), reads);
    EXPECT_EQ(src->availableAudioFrames(), ahead);
    // What is read ahead stays bounded.
    EXPECT_LE(ahead, MOVGrabber::kAheadFrames + 4096);
    while (mixTick(*src)) {
    }
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(mixTick(*src));

    // Resuming goes on where the reading stopped.
    src->play();
    EXPECT_TRUE(listen(*src, 10));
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
    ASSERT_TRUE(listen(*src, 20, &heard));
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
    for (const QString file : {"short.mp4", "silent.mp4"}) {
        SCOPED_TRACE(file.toStdString());
        std::unique_ptr<AVSource> src = open(file);
        src->loop = true;
        QSignalSpy finished(src.get(), &AVSource::movieFinished);
        LogCapture log;
        const std::shared_ptr<MOVGrabber> first = src->moviePlayer();
        src->play();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            drawFrame(*src);
            mixTick(*src);
            return log.linesStartingWith("restart video").size() >= 2;
        }, kWaitMs));
        EXPECT_EQ(finished.count(), 0);
        // The same player goes on, with the file and decoders it opened.
        EXPECT_EQ(src->moviePlayer(), first);
        EXPECT_TRUE(src->moviePlayer()->isPlay());
        src->shutdown();
    }
}

// Loops of a 1 s movie whose sound is a burst at its start, on the clocks'
// pace: each loop's first picture follows the last one of the loop before
// without a gap, its sound starts with it as it did at the first start, and
// every loop runs on the file and decoders opened at the start.
TEST_F(MoviePlayer, LoopsGoOnWithoutAGapOnTheOpenFileAndDecoders)
{
    std::unique_ptr<AVSource> src = open("loop.mp4");
    src->loop = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawFrame(*src) >= 0; }, kWaitMs));
    const unsigned long long decoders = MediaDecoder::decodersOpened();
    const std::map<int, QString> before = ThreadNames::all();
    ASSERT_GE(ThreadNames::names(before).count("zv-movie"), 1);
    src->play();

    struct Shown { qint64 ms; int frame; };
    std::vector<Shown> shown;
    std::vector<qint64> soundStarts;
    QStringList startedThreads;
    bool loud = false;
    int lastFrame = -1;
    QElapsedTimer clock;
    clock.start();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; clock.elapsed() < 4300; ++i) {
        std::vector<int16_t> heard;
        const bool nowLoud = mixTick(*src, &heard) && ToneTools::rms(heard.data(), AVSource::kChunkFrames) > 1000;
        if (nowLoud && !loud)
            soundStarts.push_back(clock.elapsed());
        loud = nowLoud;
        if (i % 2 == 0) {
            const int n = drawFrame(*src);
            if (n >= 0 && n != lastFrame)
                shown.push_back({clock.elapsed(), n});
            lastFrame = n;
        }
        // The end of the file reaches the source through its event loop.
        QCoreApplication::processEvents();
        for (const auto& t : ThreadNames::added(before, ThreadNames::all()))
            startedThreads << t.second;
        next += std::chrono::milliseconds(20);
        if (std::chrono::steady_clock::now() < next)
            std::this_thread::sleep_until(next);
        else
            next = std::chrono::steady_clock::now();
    }
    const qint64 runEnd = clock.elapsed();
    src->shutdown();

    // Loops begin where the frame number falls back.
    std::vector<size_t> starts = {0};
    for (size_t k = 1; k < shown.size(); ++k)
        if (shown[k].frame < shown[k - 1].frame)
            starts.push_back(k);
    ASSERT_GE(starts.size(), 4u) << "three loops in 4.3 s of a 1 s movie";
    const qint64 firstOffset = [&] {
        for (qint64 t : soundStarts)
            if (t >= shown[0].ms - 40)
                return t - shown[0].ms;
        return qint64(-1000);
    }();
    for (size_t k = 1; k < starts.size(); ++k) {
        SCOPED_TRACE("loop " + std::to_string(k));
        const Shown& last = shown[starts[k] - 1];
        const Shown& first = shown[starts[k]];
        EXPECT_GE(last.frame, 22);
        EXPECT_LE(first.frame, 1);
        // A picture every 40 ms: a new player's opening showed as a held picture.
        EXPECT_LE(first.ms - last.ms, TestEnv::scaledMs(200));
        // The burst of this loop is heard with its first picture, as at the
        // first start (no delay built up across loops). A loop that began
        // too near the end of the run had no time left to be heard.
        if (first.ms + TestEnv::scaledMs(200) > runEnd)
            continue;
        qint64 offset = -1000;
        for (qint64 t : soundStarts)
            if (t >= first.ms - 100) {
                offset = t - first.ms;
                break;
            }
        EXPECT_GE(offset, -100);
        EXPECT_LE(offset, TestEnv::scaledMs(200));
        EXPECT_NEAR(double(offset), double(firstOffset), TestEnv::scaledMs(100));
    }
    EXPECT_EQ(MediaDecoder::decodersOpened(), decoders);
    EXPECT_EQ(startedThreads.count("zv-movie"), 0) << startedThreads.join(", ").toStdString();
}

TEST_F(MoviePlayer, RewindDropsTheSoundReadAhead)
{
    std::unique_ptr<AVSource> src = open("clip.mp4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawFrame(*src) >= 0; }, kWaitMs));
    src->play();
    ASSERT_TRUE(soundAhead(*src, 20));
    src->restartVideo();
    // The old player's sound is gone; the new one's waits for its first picture.
    EXPECT_LT(src->availableAudioFrames(), AVSource::kChunkFrames);
    EXPECT_TRUE(src->moviePlayer()->isPlay());
    EXPECT_TRUE(listen(*src, 5));
    src->shutdown();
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

TEST_F(MoviePlayer, RotatedMoviesShowUpright)
{
    // The red square is at the top left of the stored 64x48 picture. The tag
    // gives a display matrix of 90, -180 and -90 degrees (as ffprobe shows
    // them); ffplay shows the square in these corners.
    enum Corner { TopLeft, TopRight, BottomLeft, BottomRight };
    struct Case { QString file; QSize size; Corner mark; };
    const std::vector<Case> cases = {
        {"mark.mp4", QSize(64, 48), TopLeft},
        {"turned90.mp4", QSize(48, 64), BottomLeft},
        {"turned180.mp4", QSize(64, 48), BottomRight},
        {"turned270.mp4", QSize(48, 64), TopRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        std::unique_ptr<AVSource> src = open(c.file);
        QImage picture;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(picture = drawPicture(*src)).isNull(); }, kWaitMs));
        // The source's size is the upright size the slot fits.
        EXPECT_EQ(QSize(src->width, src->height), c.size);
        ASSERT_EQ(picture.size(), c.size);
        const int w = picture.width();
        const int h = picture.height();
        const QPoint corners[] = {{4, 4}, {w - 5, 4}, {4, h - 5}, {w - 5, h - 5}};
        for (int k = 0; k < 4; ++k) {
            const QColor px = picture.pixelColor(corners[k]);
            const bool red = px.red() > 180 && px.blue() < 80;
            const bool blue = px.blue() > 180 && px.red() < 80;
            EXPECT_TRUE(k == c.mark ? red : blue) << "corner " << k << " is rgb(" << px.red() << ", "
                                                 << px.green() << ", " << px.blue() << ")";
        }
        src->shutdown();
    }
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

// A restored layout names a movie that is no movie file: the window never
// waits on it, the log says why, the slot stays empty and nothing plays.
TEST_F(MoviePlayer, HostileMoviePathsLeaveAnEmptySlotWithoutStallingTheWindow)
{
    installEngineParts();
    const EngineFactory::SourceMaker maker = EngineFactory::sourceMaker("AVSource");
    ASSERT_TRUE(maker);
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.mov");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString fifoLink = dir.filePath("link.mov");
    ASSERT_TRUE(QFile::link(fifo, fifoLink));
    QLocalServer socket;
    const QString socketPath = dir.filePath("socket.mov");
    ASSERT_TRUE(socket.listen(socketPath));
    const QString notes = dir.filePath("notes.mov");
    const QString empty = dir.filePath("empty.mp4");
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("these are notes, not a movie\n");
        QFile e(empty);
        ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    }

    struct Case { QString path; QString line; QString why; };
    const std::vector<Case> cases = {
        {fifo, "MOVIE REFUSED:", "FIFO"},
        {fifoLink, "MOVIE REFUSED:", "FIFO"},
        {socketPath, "MOVIE REFUSED:", "socket"},
        {dir.path(), "MOVIE REFUSED:", "directory"},
        {"/dev/zero", "MOVIE REFUSED:", "character device"},
        {"/proc/self/status", "MOVIE REFUSED:", "kernel file"},
        {dir.filePath("gone.mov"), "MOVIE REFUSED:", "No such file"},
        // Never taken as an FFmpeg URL.
        {"pipe:0", "MOVIE REFUSED:", "No such file"},
        {notes, "MOVIE OPEN FAILED:", ""},
        {empty, "MOVIE OPEN FAILED:", ""},
        // A file that would open others.
        {MovieFiles::get().path("playlist.mov"), "MOVIE OPEN FAILED:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        LogCapture log;
        // Should a FIFO be opened after all, a writer comes after a while, so
        // the test ends (and fails) instead of hanging.
        std::atomic<bool> made{false};
        std::thread unblock([&] {
            for (int i = 0; i < 100 && !made; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            while (!made) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        MadeSource source;
        GuiHeartbeat beat;
        QTimer::singleShot(0, [&] {
            source = maker("VIDEO", c.path, QVariant());
            made = true;
        });
        const bool done = EventWait::spinUntil([&] { return bool(made); }, kWaitMs * 3);
        EventWait::spin(50);
        EXPECT_LT(beat.longestStallMs(), 1000);
        made = true;
        unblock.join();
        ASSERT_TRUE(done);
        ASSERT_TRUE(source.object && source.av);

        EXPECT_TRUE(EventWait::spinUntil([&] {
            for (const QString& line : log.linesStartingWith(c.line))
                if (line.contains(c.why))
                    return true;
            return false;
        }, kWaitMs)) << log.lines().join('\n').toStdString();
        // Asked once the outcome is logged: a file still opening (a loaded
        // machine) counts as one that may have sound.
        EXPECT_FALSE(source.av->getHasAudio());
        int w = -1;
        int h = -1;
        EXPECT_TRUE(source.av->draw(1, &w, &h));
        EXPECT_EQ(QSize(w, h), QSize(0, 0));
        // A movie that could not be opened does not play.
        source.av->play();
        EXPECT_FALSE(source.av->moviePlayer()->isPlay());
        source.av->play_pause();
        EXPECT_FALSE(source.av->moviePlayer()->isPlay());
        EXPECT_EQ(source.av->availableAudioFrames(), 0);
        source.av->shutdown();
        delete source.object;
    }
    EngineFactory::reset();
}

// A movie on a path that answers slowly: the window waits only a moment,
// the slot stays empty meanwhile, and the movie comes when the file does.
TEST_F(MoviePlayer, SlowMoviePathOpensInTheBackground)
{
    installEngineParts();
    const EngineFactory::SourceMaker maker = EngineFactory::sourceMaker("AVSource");
    const QString path = MovieFiles::get().path("slow.mov");
    SlowDisk disk(path);
    LogCapture log;

    // Let go while it is still opening: its thread ends on its own.
    disk.stall(1500);
    {
        GuiHeartbeat beat;
        MadeSource gone;
        QTimer::singleShot(0, [&] { gone = maker("VIDEO", path, QVariant()); });
        ASSERT_TRUE(EventWait::spinUntil([&] { return gone.object != nullptr; }, kWaitMs));
        EventWait::spin(50);
        EXPECT_LT(beat.longestStallMs(), 1000);
        gone.av->shutdown();
        delete gone.object;
    }

    GuiHeartbeat beat;
    MadeSource source;
    QTimer::singleShot(0, [&] { source = maker("VIDEO", path, QVariant()); });
    ASSERT_TRUE(EventWait::spinUntil([&] { return source.object != nullptr; }, kWaitMs));
    EventWait::spin(50);
    EXPECT_LT(beat.longestStallMs(), 1000);
    EXPECT_EQ(log.linesStartingWith("MOVIE STILL OPENING:").size(), 2);
    // It may well have sound: the engine lists it for the mix.
    EXPECT_TRUE(source.hasAudio);
    int w = -1;
    int h = -1;
    source.av->draw(++tick, &w, &h);
    EXPECT_EQ(QSize(w, h), QSize(0, 0));
    source.av->play();

    disk.stall(0);
    auto* src = source.av;
    EXPECT_TRUE(QTest::qWaitFor([&] { return drawFrame(*src) >= 0; }, kWaitMs));
    EXPECT_TRUE(src->movieHasVideo);
    EXPECT_TRUE(src->getHasAudio());
    EXPECT_TRUE(src->moviePlayer()->isPlay());
    EXPECT_TRUE(listen(*src, 5));
    src->shutdown();
    delete source.object;
    EngineFactory::reset();
}

// The audio tick only reads what the player read ahead: a disk that takes
// 400 ms per read does not make it late, and the sound still starts after
// the first picture and runs without a gap.
TEST_F(MoviePlayer, SlowDiskNeverDelaysTheAudioTick)
{
    installEngineParts();
    const QString path = MovieFiles::get().path("slow.mov");
    SlowDisk disk(path);
    {
        Manager manager;
        auto* src = qobject_cast<AVSource*>(manager.addSource("VIDEO", path, QVariant()));
        ASSERT_TRUE(src);
        src->play();
        disk.stall(400);

        qint64 slowest = 0;
        int audible = 0;
        int gaps = 0;
        bool pictured = false;
        auto next = std::chrono::steady_clock::now();
        // 3 s of ticks at the audio clock's pace, a late one not caught up.
        for (int i = 0; i < 150; ++i) {
            std::vector<int16_t> buffer(AVSource::kChunkFrames * 2, 0);
            QElapsedTimer t;
            t.start();
            manager.master_audio_tick(reinterpret_cast<char*>(buffer.data()), i * 20, 0, kChunkBytes);
            slowest = std::max(slowest, t.elapsed());
            const bool sound = ToneTools::rms(buffer.data(), AVSource::kChunkFrames) > 500;
            EXPECT_TRUE(pictured || !sound) << "sound before the first picture at tick " << i;
            if (sound)
                ++audible;
            else if (audible > 0)
                ++gaps;
            int w = 0;
            int h = 0;
            src->draw(++tick, &w, &h);
            pictured = pictured || w > 0;
            next += std::chrono::milliseconds(20);
            const auto now = std::chrono::steady_clock::now();
            if (now > next)
                next = now;
            else
                std::this_thread::sleep_until(next);
        }
        EXPECT_LT(slowest, 200);
        EXPECT_TRUE(pictured);
        EXPECT_GT(audible, 50);
        EXPECT_EQ(gaps, 0);
        manager.delSource(path);
    }
    EngineFactory::reset();
}

TEST_F(MoviePlayer, EngineMixesTheFilesSoundOnceThePictureIsDrawn)
{
    installEngineParts();
    {
        Manager manager;
        QSignalSpy announced(&manager, &Manager::newAudio);
        LogCapture log;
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
        // The tick does not ask the player, nor log for it.
        EXPECT_LE(log.linesStartingWith("wait video..").size(), 1);

        ASSERT_TRUE(QTest::qWaitFor([&] { return drawFrame(*src) >= 0; }, kWaitMs));
        ASSERT_TRUE(soundAhead(*src, 40));
        programme.clear();
        for (int i = 0; i < 40; ++i)
            audioTick();
        EXPECT_NEAR(ToneTools::dominantFrequency(programme.data() + 8820, 8820), kToneHz, 10);
        manager.delSource(path);
        EXPECT_FALSE(src->moviePlayer());
    }
    EngineFactory::reset();
}

// What `top -H` shows while a scene plays a movie on the engine's clocks.
TEST(OurThreads, ClocksAndMoviePlayerAreNamed)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display";
    ASSERT_TRUE(MovieFiles::get().error.isEmpty()) << MovieFiles::get().error.toStdString();
    LogCapture quiet;
    RealSourcesEngine engine;
    SceneSlot* slot = engine.oneSlotOnAir();
    ASSERT_NE(slot, nullptr);
    const QString path = MovieFiles::get().path("clip.mp4");
    slot->insertSource("VIDEO", path, QVariant());
    auto* src = qobject_cast<AVSource*>(engine.manager.findSource(path));
    ASSERT_NE(src, nullptr);
    src->play();
    ASSERT_TRUE(engine.startComposing());
    ASSERT_FALSE(engine.nextPictures(5).isNull());

    const QStringList names = ThreadNames::names();
    for (const QString clock : {"video", "audio", "screen", "call"}) {
        EXPECT_EQ(names.count("zv-" + clock + "-clk"), 1) << clock.toStdString();
        EXPECT_EQ(names.count("zv-" + clock + "-wrk"), 1) << clock.toStdString();
    }
    // The player, and the picture decoder's threads it starts, by its name.
    EXPECT_GE(names.count("zv-movie"), 2) << names.join(", ").toStdString();
}
