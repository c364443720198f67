// The movie recorder, fed in real time (its stamps come from the wall clock)
// by the engine's own clocks or by a paced loop, and checked with ffprobe and
// ffmpeg on the files it leaves.
#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/IMainScene.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "output/RecordManager.h"
#include "platform/PixelBuffer.h"
#include "sources/AVSource.h"
#include "tests/support/EventWait.h"
#include "tests/support/FFprobe.h"
#include "tests/support/FrameCounterMedia.h"
#include "tests/support/MovingPattern.h"
#include "tests/support/TestAudioSources.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ThreadNames.h"
#include "tests/support/ToneTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QOpenGLContext>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Checks recordings end to end: pictures and tones go into RecordManager, and the finished movie
// is read back through probe() and decodeAudio(). The engine tests go through Manager and its
// clocks, with PatternScene or the real compositor supplying pictures; the others call
// RecordManager directly, mostly through PacedFeeder. PicturePool supplies the pictures in both
// PatternScene and PacedFeeder. A recording has to be started before it is fed and stopped before
// its file is examined, except where a child process is killed on purpose. The picture size, tone
// and level below are shared by the feeding and the checking side.
constexpr int kW = 640;
constexpr int kH = 360;
constexpr double kToneHz = 1000;
constexpr double kAmplitude = 8000;

// startRec takes a plain char pointer, so callers keep the returned array in a variable of their
// own for as long as they use the pointer.
QByteArray fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path).toString().toLocal8Bit();
}

// The movies in a folder, by name.
QStringList movies(const QString& dir)
{
    return QDir(dir).entryList({"*.mov"}, QDir::Files, QDir::Name);
}

// For the values ffprobe prints as strings, such as durations and rates. An absent field, or a
// real JSON number, gives 0, which is why width, height and channels are read with toInt instead.
double number(const QJsonValue& v)
{
    return v.toString().toDouble();
}

// The sound of a movie as the program's format, decoded by ffmpeg.
std::vector<int16_t> decodeAudio(const QString& path)
{
    QProcess p;
    // Samples come out interleaved, left then right, so one frame is two values and frame i starts
    // at index 2 * i.
    p.start("ffmpeg", {"-v", "error", "-i", path, "-vn", "-f", "s16le", "-ac", "2", "-ar", "44100", "-"});
    p.waitForFinished(60000);
    const QByteArray pcm = p.readAllStandardOutput();
    // Stays empty if ffmpeg gives no output; callers check the size, or that a tone was found,
    // before they rely on the content.
    std::vector<int16_t> out(size_t(pcm.size()) / 2);
    memcpy(out.data(), pcm.constData(), out.size() * 2);
    return out;
}

// Moving pictures from a pool, so that a picture the recorder still holds
// is never drawn over.
class PicturePool
{
public:
    // Gives up the pool's own references. A picture still referenced elsewhere lives on until that
    // reference is released too.
    ~PicturePool()
    {
        for (PixelBuffer* b : pool)
            b->release();
    }
    // Returns a borrowed picture: the pool keeps its reference and the caller must not release it.
    // A count of 1 means that nobody but the pool holds the buffer, so it can be redrawn; when
    // none is free the pool grows by one.
    PixelBuffer* next()
    {
        PixelBuffer* b = nullptr;
        for (PixelBuffer* p : pool)
            if (p->refCount() == 1)
                b = p;
        if (!b) {
            b = PixelBuffer::create(kW, kH);
            pool.push_back(b);
        }
        MovingPattern::draw(b->baseAddress(), b->bytesPerRow(), kW, kH, index++);
        return b;
    }
    // Number of the next picture to draw, hence also how many have been drawn. One test reads it
    // to show that no picture was asked for.
    int index = 0;

private:
    std::vector<PixelBuffer*> pool;
};

// Hands the recording the next moving picture on every mix.
class PatternScene : public IMainScene
{
public:
    MainScene* mainScene() override { return nullptr; }
    // Serves the recording output and leaves the other output pointers untouched. The picture
    // handed over still belongs to the pool.
    void makeMix(unsigned long long, bool, PixelBuffer**, int, int, bool rec, PixelBuffer** rb, int, int, bool,
                 PixelBuffer**, bool, PixelBuffer**, int, int) override
    {
        if (rec)
            *rb = pictures.next();
    }
    void setBackground(QString) override {}
    void refreshLogo(QString, QString, int) override {}
    void setIgnoreOptimization(bool) override {}
    void setMixContext(QOpenGLContext*) override {}

    PicturePool pictures;
};

// Feeds a recorder the way the engine does, in real time: a picture every
// 40 ms and two 20 ms chunks of a tone after it (or as many as
// `chunksPerPicture` gives for that second), each with the clock's time.
class PacedFeeder
{
public:
    explicit PacedFeeder(RecordManager& rec) : rec(rec) {}

    // Milliseconds since this feeder was made, from a clock that does not jump. A new feeder
    // starts again near 0, so make it right after startRec.
    unsigned long long clockMs() const
    {
        return (unsigned long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
            .count();
    }

    // Asked again for each picture with the current second, counted from 0. The default of two 20
    // ms chunks matches a 40 ms picture; other values simulate lost or extra audio ticks.
    std::function<int(int second)> chunksPerPicture = [](int) { return 2; };

    // Sends the chunks at once, without pacing: 25 of them are half a second of sound with nearly
    // the same stamp.
    void audioFirst(int chunks, double hz)
    {
        for (int i = 0; i < chunks; ++i)
            chunk(hz);
    }

    // Runs until `until` returns false after a whole second.
    template <typename Until>
    void run(Until until)
    {
        // Deadlines are added up from one starting point instead of sleeping 40 ms each time, so
        // the time spent drawing does not build up into drift. After a delay the next sleeps
        // return at once until the feeder has caught up.
        auto next = std::chrono::steady_clock::now();
        for (int second = 0;; ++second) {
            for (int i = 0; i < 25; ++i) {
                rec.sendVideoBuffer(pictures.next(), clockMs(), 0);
                for (int c = chunksPerPicture(second); c > 0; --c)
                    chunk(kToneHz);
                next += std::chrono::milliseconds(40);
                std::this_thread::sleep_until(next);
            }
            // The callback gets the number of seconds finished. With s < 2 it is called with 1 (go
            // on) and 2 (stop), which makes 2 seconds and 50 pictures.
            if (!until(second + 1))
                break;
        }
    }

private:
    void chunk(double hz)
    {
        // Passing the running frame position lets the tone continue across chunks. Starting each
        // one from zero could put clicks at the joins and disturb the level and frequency checks.
        std::vector<int16_t> pcm = ToneTools::sine(hz, kAmplitude, AVSource::kChunkFrames, frame);
        frame += AVSource::kChunkFrames;
        rec.sendAudioBuffer(reinterpret_cast<char*>(pcm.data()), int(pcm.size() * 2), clockMs(), 0);
    }

    RecordManager& rec;
    PicturePool pictures;
    long long frame = 0;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Times are in seconds and rates in bits per second. The defaults remain for whatever ffprobe did
// not report; -1 means no video packet was seen.
struct MovieFacts
{
    QString brand;
    QString videoCodec, audioCodec;
    int width = 0, height = 0;
    int sampleRate = 0, channels = 0;
    double duration = 0;
    double videoStart = 0, audioStart = 0;
    double videoEnd = 0, audioEnd = 0;
    double videoBitRate = 0, audioBitRate = 0;
    double lastVideoPacket = -1;
};

MovieFacts probe(const QString& path)
{
    QString error;
    const QJsonObject r = FFprobe::probeFile(path, {"-show_packets"}, &error);
    // A failed probe is reported but does not end the caller, which goes on with empty facts.
    EXPECT_FALSE(r.isEmpty()) << path.toStdString() << ": " << error.toStdString();
    MovieFacts f;
    const QJsonObject format = r["format"].toObject();
    f.brand = format["tags"].toObject()["major_brand"].toString();
    f.duration = number(format["duration"]);
    const QJsonObject v = FFprobe::stream(r, "video");
    const QJsonObject a = FFprobe::stream(r, "audio");
    f.videoCodec = v["codec_name"].toString();
    f.width = v["width"].toInt();
    f.height = v["height"].toInt();
    f.videoStart = number(v["start_time"]);
    f.videoBitRate = number(v["bit_rate"]);
    f.audioCodec = a["codec_name"].toString();
    f.sampleRate = number(a["sample_rate"]);
    f.channels = a["channels"].toInt();
    f.audioStart = number(a["start_time"]);
    f.audioBitRate = number(a["bit_rate"]);
    f.videoEnd = f.videoStart + number(v["duration"]);
    f.audioEnd = f.audioStart + number(a["duration"]);
    // Takes the highest time rather than the last packet's, because packets are listed in stored
    // order, which can differ from display order.
    for (const QJsonValue& p : r["packets"].toArray())
        if (p.toObject()["codec_type"].toString() == "video")
            f.lastVideoPacket = std::max(f.lastVideoPacket, number(p.toObject()["pts_time"]));
    return f;
}

// The container, the streams and where they start.
void expectProgrammeMovie(const MovieFacts& f)
{
    // A brand is four characters long, so the two trailing spaces belong to it.
    EXPECT_EQ(f.brand, "qt  ");
    EXPECT_EQ(f.videoCodec, "h264");
    EXPECT_EQ(f.width, kW);
    EXPECT_EQ(f.height, kH);
    EXPECT_EQ(f.audioCodec, "aac");
    EXPECT_EQ(f.sampleRate, 44100);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.videoStart, 0.0) << "the first picture is time 0";
    EXPECT_GE(f.audioStart, f.videoStart) << "sound starts before the picture";
}

class RecordEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program's recorder; pictures from a stand-in compositor, sound
        // from a source the test fills itself.
        installEngineParts();
        // The reset clears the makers just installed, so the recorder's is saved first and put
        // back after it. The scene and source makers have to be set after the reset for the same
        // reason.
        auto makeRecorder = EngineFactory::makeRecorder;
        EngineFactory::reset();
        EngineFactory::makeRecorder = makeRecorder;
        // Also keeps the pointer, so that a test can look at the pictures the engine asked for.
        EngineFactory::makeMainScene = [this](QSize) -> IMainScene* { return scene = new PatternScene; };
        TestAudioSources::installMaker();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        // The Manager is a local of the test body and is already destroyed here, so the global
        // pointer must not go on pointing to it.
        global_manager = nullptr;
        EngineFactory::reset();
    }

    bool logged(Manager& m, const QString& line) { return m.getLogs().contains(line); }

    QTemporaryDir dir;
    PatternScene* scene = nullptr;
};

} // namespace

TEST_F(RecordEngineTest, TenSecondsFromTheEngineTicks)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "the engine's clocks need an X display for the mixing context";
    Manager m;
    global_manager = &m;
    m.start(kW, kH);
    auto* tone = qobject_cast<AVSource*>(m.addSource("AUDIO", "Tone#msp#tone", QVariant()));
    ASSERT_NE(tone, nullptr);
    // Fourteen seconds of tone for a ten-second recording, so the source does not run dry before
    // the stop.
    std::vector<int16_t> pcm = ToneTools::sine(kToneHz, kAmplitude, 44100 * 14);
    tone->setAudioBuffer(reinterpret_cast<char*>(pcm.data()), int(pcm.size() * 2));
    m.setCommonOpenGLContext(QOpenGLContext::globalShareContext());

    const QString url = "file://" + dir.path() + "/2026-01-02_03.04.05.mov";
    m.startRec(url, kW, kH, 1000, 128);
    ASSERT_TRUE(m.isRecording());
    // Blocks this thread without handling events: the ticks that feed the recorder must come from
    // other threads.
    QThread::msleep(10000);
    m.stopRec();
    m.stop();
    EXPECT_FALSE(m.isRecording());
    for (const char* line : {"INIT RECORD MANAGER (v.127)", "START REC SUCCESS", "REC: start writing", "STOP REC"})
        EXPECT_TRUE(logged(m, line)) << line;

    ASSERT_EQ(movies(dir.path()), QStringList{"2026-01-02_03.04.05.mov"});
    const QString path = dir.filePath("2026-01-02_03.04.05.mov");
    const MovieFacts f = probe(path);
    expectProgrammeMovie(f);
    EXPECT_NEAR(f.duration, 10.0, 0.5);
    EXPECT_GT(f.lastVideoPacket, 9.3);
    // Rates in bits per second as asked (1000 and 128 kbit/s).
    EXPECT_NEAR(f.videoBitRate, 1000000, 200000);
    EXPECT_NEAR(f.audioBitRate, 128000, 25000);

    const std::vector<int16_t> sound = decodeAudio(path);
    const int frames = int(sound.size() / 2);
    ASSERT_GT(frames, 44100 * 9);
    // Measures 4410 frames, a tenth of a second, from the middle, away from the edges of the
    // recording. The pointer moves by middle * 2 because the samples are stereo.
    const int middle = frames / 2;
    EXPECT_NEAR(ToneTools::dominantFrequency(sound.data() + middle * 2, 4410, 200, 3000), kToneHz, 10);
    EXPECT_NEAR(ToneTools::toneAmplitude(sound.data() + middle * 2, 4410, kToneHz), kAmplitude, kAmplitude * 0.1);
}

TEST_F(RecordEngineTest, StartThatCannotWriteIsNotShownAsRecording)
{
    const QString locked = dir.filePath("locked");
    QDir().mkpath(locked);
    // Mode bits do not stop root, so the case that uses this folder is added further down for
    // other users alone.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // An ordinary file whose name is then used as a folder in a path.
    QFile notAFolder(dir.filePath("file"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();

    struct Case { const char* what; QString url; QSize size; QString line; };
    std::vector<Case> cases = {
        // /proc takes no new files, whoever asks.
        {"folder without write access", "file:///proc/2026-01-02_03.04.05.mov", {kW, kH}, "START REC FAILED"},
        {"missing folder", "file://" + dir.path() + "/missing/a.mov", {kW, kH}, "START REC FAILED"},
        {"file as folder", "file://" + dir.path() + "/file/a.mov", {kW, kH}, "START REC FAILED"},
        {"not a file URL", "http://127.0.0.1/a.mov", {kW, kH}, "START REC FAILED"},
    };
    // Sizes a movie cannot take are refused before any file is made, with the reason.
    const QString sizeReason = "REC: cannot record at %1x%2: width and height must be even numbers from 2 to 8192";
    // Covers zero, negative, odd and oversized values. 8194x4320 is even in both directions and is
    // refused for its width; 1281x720 and 1280x719 each have one odd side.
    for (QSize size : {QSize(0, 0), QSize(-640, 360), QSize(640, -2), QSize(1281, 720), QSize(1280, 719),
                       QSize(8194, 4320), QSize(1, 1)})
        cases.push_back({"size", "file://" + dir.path() + "/size.mov", size,
                         sizeReason.arg(size.width()).arg(size.height())});
    if (geteuid() != 0)
        cases.push_back({"read-only folder", "file://" + locked + "/a.mov", {kW, kH}, "START REC FAILED"});

    Manager m;
    global_manager = &m;
    m.start(kW, kH);
    // One Manager takes all the cases in turn, so a refused start must also leave it able to
    // handle the next one.
    for (const Case& c : cases) {
        m.startRec(c.url, c.size.width(), c.size.height(), 1000, 128);
        EXPECT_FALSE(m.isRecording()) << c.what;
        EXPECT_TRUE(logged(m, c.line)) << c.what << " " << c.line.toStdString();
        m.master_video_tick(0, 0); // nothing is handed to the recorder
    }
    EXPECT_FALSE(logged(m, "START REC SUCCESS") && logged(m, "REC: start writing"));
    // The scene draws when a mix for the recorder is requested, so 0 shows that the ticks above
    // requested none.
    EXPECT_EQ(scene->pictures.index, 0);
    EXPECT_EQ(movies(dir.path()), QStringList()) << "a failed start leaves no file";
    m.stop();
    // Gives the write permission back so that the temporary folder can be removed.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The program's own compositor composes a 1920x1080 programme (a background
// whose top half is red and bottom half blue) on the engine's clocks.
class RecordCompositorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): the compositor needs OpenGL; scripts/test.sh starts Xvfb";
        installEngineParts();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        global_manager = nullptr;
        EngineFactory::reset();
    }

    // Rows 0 to 539 are red and 540 to 1079 blue, so a movie that is upside down would show the
    // colours swapped.
    QString background()
    {
        QImage p(1920, 1080, QImage::Format_ARGB32);
        p.fill(QColor(220, 30, 30));
        for (int y = 540; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                p.setPixelColor(x, y, QColor(30, 30, 220));
        const QString path = dir.filePath("background.png");
        EXPECT_TRUE(p.save(path));
        return path;
    }

    QTemporaryDir dir;
};

// Recordings at sizes other than the programme's, the second started while
// the first still runs: each movie holds pictures of its own size, about 25
// a second, upright.
TEST_F(RecordCompositorTest, RecordsAtItsOwnSizeFromA1080pProgramme)
{
    Manager m;
    global_manager = &m;
    m.start(1920, 1080);
    MainScene* mix = m.getMainScene();
    ASSERT_NE(mix, nullptr);
    std::atomic<int> composed{0};
    // The direct connection runs the counter in whichever thread emits the signal, without needing
    // an event loop there; that is why the counter is atomic.
    QObject::connect(mix, &MainScene::afterDraw, mix, [&](quint32) { composed++; }, Qt::DirectConnection);
    mix->setBackground(background());
    ASSERT_TRUE(mix->waitForLayerPictures(30000));
    m.setCommonOpenGLContext(QOpenGLContext::globalShareContext());
    // Waits until the compositor is really turning out pictures, so that its start-up does not eat
    // into the short recordings.
    ASSERT_TRUE(EventWait::spinUntil([&] { return composed >= 10; }, 60000)) << "composed " << composed;

    struct Take { QSize size; int ms; QString file; };
    const Take takes[] = {{{1280, 720}, 4000, "a.mov"}, {{640, 360}, 3000, "b.mov"}};
    // There is no stopRec between the takes: the second startRec has to finish the first movie by
    // itself.
    for (const Take& t : takes) {
        m.startRec("file://" + dir.filePath(t.file), t.size.width(), t.size.height(), 2000, 128);
        ASSERT_TRUE(m.isRecording()) << t.file.toStdString();
        EventWait::spin(t.ms);
    }
    m.stopRec();
    m.stop();

    for (const Take& t : takes) {
        SCOPED_TRACE(t.file.toStdString());
        const QString path = dir.filePath(t.file);
        QString error;
        const QJsonObject probe = FFprobe::probeFile(path, {"-show_packets"}, &error);
        ASSERT_FALSE(probe.isEmpty()) << error.toStdString();
        const QJsonObject video = FFprobe::stream(probe, "video");
        EXPECT_EQ(video["width"].toInt(), t.size.width());
        EXPECT_EQ(video["height"].toInt(), t.size.height());
        const QList<QJsonObject> pictures = FFprobe::packets(probe, "video");
        ASSERT_GE(pictures.size(), 2) << "no pictures in the movie";
        // The time between first and last picture leaves out how long the last one is shown, so
        // 0.04 s is added: 100 pictures from 0 to 3.96 s span 4.00 s.
        const double span = (FFprobe::ms(pictures.last(), "pts_time") - FFprobe::ms(pictures.first(), "pts_time"))
                            / 1000.0 + 0.04;
        std::printf("%s: %dx%d, %d pictures in %.2f s\n", qPrintable(t.file), t.size.width(), t.size.height(),
                    int(pictures.size()), span);
        EXPECT_NEAR(span, t.ms / 1000.0, 1.0);
        // A 1080p programme on software GL, on a busy machine or in a
        // sanitizer build, drops ticks: bounded loosely from below.
        EXPECT_GE(pictures.size(), int(span * 25 * 0.4));
        // For a span of 4 s the two limits are about 40 and 102 pictures. The upper one would
        // catch pictures written twice.
        EXPECT_LE(pictures.size(), int(span * 25) + 2);

        const QString still = dir.filePath(t.file + ".png");
        ASSERT_TRUE(FrameCounterMedia::makeFile(still, {"-ss", "1", "-i", path, "-frames:v", "1"}, &error))
            << error.toStdString();
        const QImage p(still);
        ASSERT_EQ(p.size(), t.size);
        // Samples at a quarter and three quarters of the height, in the middle of each colour and
        // far from the border between them. The limits of 150 and 90 leave room for what colour
        // conversion and compression do to 220 and 30.
        const QColor top = p.pixelColor(p.width() / 2, p.height() / 4);
        const QColor bottom = p.pixelColor(p.width() / 2, p.height() * 3 / 4);
        EXPECT_GT(top.red(), 150) << top.name().toStdString();
        EXPECT_LT(top.blue(), 90) << top.name().toStdString();
        EXPECT_GT(bottom.blue(), 150) << bottom.name().toStdString();
        EXPECT_LT(bottom.red(), 90) << bottom.name().toStdString();
    }
}

TEST(RecordManagerFiles, SameNameGetsADistinctFileAndNothingIsOverwritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray url = fileUrl(dir.filePath("2026-01-02_03.04.05.mov"));
    // One recorder makes all three movies, so state left over from an earlier recording would show
    // up in the later ones.
    RecordManager rec;

    // Sound before the first picture of a recording is dropped.
    ASSERT_TRUE(rec.startRec(const_cast<char*>(url.constData()), kW, kH, 800, 128));
    PacedFeeder first(rec);
    // 440 Hz can be told apart from the 1000 Hz sent with the pictures, so any of it in the movie
    // must come from before the first picture.
    first.audioFirst(25, 440);
    first.run([](int s) { return s < 2; });
    // Started again within the same second, while the first still runs.
    ASSERT_TRUE(rec.startRec(const_cast<char*>(url.constData()), kW, kH, 800, 128));
    PacedFeeder second(rec);
    second.run([](int s) { return s < 1; });
    rec.stopRec();
    // Rates of 0 (the record dialog's reading of a text that is no number)
    // leave the encoders their own choice.
    ASSERT_TRUE(rec.startRec(const_cast<char*>(url.constData()), kW, kH, 0, 0));
    PacedFeeder third(rec);
    third.run([](int s) { return s < 1; });
    rec.stopRec();

    // The number goes before the extension, so the new files are still found as .mov.
    const QStringList expected = {"2026-01-02_03.04.05.mov", "2026-01-02_03.04.05_2.mov", "2026-01-02_03.04.05_3.mov"};
    ASSERT_EQ(movies(dir.path()), expected);
    const double seconds[] = {2, 1, 1};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].toStdString());
        const MovieFacts f = probe(dir.filePath(expected[i]));
        expectProgrammeMovie(f);
        EXPECT_NEAR(f.duration, seconds[i], 0.3);
        // The last picture, sent at seconds - 0.04, was still in the encoder at the stop.
        EXPECT_GT(f.lastVideoPacket, seconds[i] - 0.1);
    }
    const std::vector<int16_t> sound = decodeAudio(dir.filePath(expected[0]));
    ASSERT_GT(sound.size(), 4410u * 2);
    // The limits are 400 for the early tone and 6400 for the proper one, out of an amplitude of
    // 8000.
    EXPECT_LT(ToneTools::bestToneAmplitude(sound, 440), kAmplitude * 0.05) << "sound from before the first picture";
    EXPECT_GT(ToneTools::bestToneAmplitude(sound, kToneHz), kAmplitude * 0.8);
}

TEST(RecordManagerFiles, SoundStaysWithThePicturesWhenTicksAreLostOrExtra)
{
    // chunks replaces the usual 2 per picture during the second from 1 to 2 s. With 0 that second
    // has no sound; with 3 it gets 75 chunks, or 1.5 s of sound.
    struct Case { const char* what; int chunks; bool silentGap; };
    const Case cases[] = {
        {"a second of audio ticks lost", 0, true},
        {"half as many audio ticks again for a second", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("a.mov");
        const QByteArray url = fileUrl(path);
        RecordManager rec;
        ASSERT_TRUE(rec.startRec(const_cast<char*>(url.constData()), kW, kH, 800, 128));
        PacedFeeder feeder(rec);
        feeder.chunksPerPicture = [&c](int second) { return second == 1 ? c.chunks : 2; };
        feeder.run([](int s) { return s < 3; });
        rec.stopRec();

        const MovieFacts f = probe(path);
        expectProgrammeMovie(f);
        EXPECT_NEAR(f.audioEnd, f.videoEnd, 0.1);
        const std::vector<int16_t> sound = decodeAudio(path);
        ASSERT_GT(sound.size(), size_t(44100 * 2 * 2));
        // Both windows are 4410 frames around a centre: gap covers 1.45 to 1.55 s, inside the
        // altered second, and after covers 2.45 to 2.55 s, where feeding is normal again. Tone at
        // full level there shows that the sound came back.
        const int16_t* gap = sound.data() + 2 * (44100 * 3 / 2 - 2205);
        const int16_t* after = sound.data() + 2 * (44100 * 5 / 2 - 2205);
        EXPECT_NEAR(ToneTools::toneAmplitude(after, 4410, kToneHz), kAmplitude, kAmplitude * 0.1);
        if (c.silentGap)
            EXPECT_LT(ToneTools::rms(gap, 4410), 100.0);
    }
}

TEST(RecordManagerFiles, SoundReachesTheStop)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("a.mov");
    const QByteArray url = fileUrl(path);
    RecordManager rec;
    ASSERT_TRUE(rec.startRec(const_cast<char*>(url.constData()), kW, kH, 800, 128));
    // A second of silence, then a burst of tone that is no whole number of
    // AAC frames long, sent right before the stop.
    PicturePool pictures;
    const std::vector<int16_t> silence = ToneTools::constant(0, AVSource::kChunkFrames);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 25; ++i) {
        // The stamps are calculated here, not read from a clock: pictures run from 0 to 960 ms and
        // the silence ends at 1000 ms, which is the tone's stamp. The loop still sends in real
        // time.
        rec.sendVideoBuffer(pictures.next(), 40 * i, 0);
        for (int c = 0; c < 2; ++c)
            rec.sendAudioBuffer(reinterpret_cast<char*>(const_cast<int16_t*>(silence.data())),
                                int(silence.size() * 2), 40 * i + 20 * c, 0);
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    // 2500 is two AAC frames of 1024 and 452 samples more, so the end of the tone sits in an
    // unfilled frame that the stop has to write out.
    constexpr int kToneFrames = 2500;
    std::vector<int16_t> tone = ToneTools::sine(kToneHz, kAmplitude, kToneFrames);
    rec.sendAudioBuffer(reinterpret_cast<char*>(tone.data()), int(tone.size() * 2), 1000, 0);
    rec.stopRec();

    expectProgrammeMovie(probe(path));
    const std::vector<int16_t> sound = decodeAudio(path);
    // Finds the first and last frame whose left sample is above half the amplitude. That threshold
    // of 4000 ignores the faint ringing a lossy codec leaves around a burst.
    long long first = -1, last = -1;
    for (size_t i = 0; i < sound.size() / 2; ++i) {
        if (std::abs(sound[2 * i]) > kAmplitude / 2) {
            if (first < 0)
                first = (long long)i;
            last = (long long)i;
        }
    }
    ASSERT_GE(first, 0) << "no tone in the movie";
    // One packet of tolerance either way: losing the whole tail of the tone and more would fail.
    EXPECT_NEAR(double(last - first), kToneFrames, AACEnc::kFramesPerPacket) << "the tone is cut short";
}

TEST(RecordManagerFiles, CountsItsPicturesAndNamesItsThreads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("a.mov");
    const QByteArray url = fileUrl(path);
    RecordManager rec;
    // Taken before the start, so that threads which were already there are not counted as the
    // recorder's.
    const std::map<int, QString> before = ThreadNames::all();
    ASSERT_TRUE(rec.startRec(const_cast<char*>(url.constData()), kW, kH, 800, 128));
    PicturePool pictures;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        rec.sendVideoBuffer(pictures.next(), 40 * i, 0);
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    // Every thread the recording started, x264's too, says whose it is.
    const std::map<int, QString> started = ThreadNames::added(before, ThreadNames::all());
    std::set<QString> names;
    for (const auto& t : started)
        names.insert(t.second);
    // The two names that must appear. The x264 one is accepted when present but not required.
    std::set<QString> expected = {"zv-rec-h264", "zv-movie-write"};
    if (names.count("zv-rec-x264"))
        expected.insert("zv-rec-x264");
    EXPECT_EQ(names, expected);
    // Read while recording: pictures may still be inside the encoder and in neither count, so the
    // sum can be below 50. After the stop it has to be exactly 50.
    const EncoderCounts running = rec.recordFigures();
    EXPECT_GT(running.encoded, 0u);
    EXPECT_LE(running.encoded + running.dropped, 50u);
    rec.stopRec();

    // Of the finished recording: each picture is counted once, and the
    // encoded ones are the movie's.
    const EncoderCounts done = rec.recordFigures();
    EXPECT_EQ(done.encoded + done.dropped, 50u);
    QString error;
    const QJsonObject r = FFprobe::probeFile(path, {"-show_packets"}, &error);
    ASSERT_FALSE(r.isEmpty()) << error.toStdString();
    EXPECT_EQ(qulonglong(FFprobe::packets(r, "video").size()), done.encoded);
}

// The recorder's log lines, for tests that drive it without the engine.
std::mutex recorderLogLock;
QStringList recorderLog;
// Takes the lock because lines may arrive from threads other than the test's. The list is global
// and outlives a test, so a test that counts lines has to clear it or be the first to fill it.
void collectLog(char* line)
{
    std::lock_guard<std::mutex> l(recorderLogLock);
    recorderLog << QString::fromLocal8Bit(line);
}

// Files written by this process may not grow past `bytes`: a write beyond
// fails the way it does on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the recorder can handle.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Lowers the soft limit alone. The hard limit stays as it was, so the destructor can raise
        // the soft one again without special rights.
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        // Puts the limit back before the signal's default action, so there is no moment when the
        // small limit could kill the process.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, SIG_DFL);
    }

private:
    rlimit old{};
};

TEST(RecordManagerFiles, WriteFailureKeepsWhatWasWrittenAndGoesOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("full.mov");
    const QByteArray url = fileUrl(path);
    {
        // Declared before the recorder and so destroyed after it: the movie is closed with the
        // limit in force. The block ends before ffprobe is started. At 928 kbit/s, 300 KiB holds
        // about 2.6 s, which fits the bounds of 1 and 4 s below.
        FileSizeLimit limit(300 * 1024);
        RecordManager rec;
        // Set before startRec so that the messages of the start are collected too.
        rec.init(collectLog);
        ASSERT_TRUE(rec.startRec(const_cast<char*>(url.constData()), kW, kH, 800, 128));
        PacedFeeder feeder(rec);
        feeder.run([](int s) { return s < 6; }); // about twice what fits
        rec.stopRec();
    }
    {
        std::lock_guard<std::mutex> l(recorderLogLock);
        // Exactly one line: the data sent after the failure must not report it again.
        EXPECT_EQ(recorderLog.filter(QRegularExpression("^REC: write failed \\(.+\\)$")).size(), 1)
            << recorderLog.join('\n').toStdString();
        // What comes after is dropped with the not-ready warnings.
        EXPECT_TRUE(recorderLog.contains("WARN (Rec): video input is not ready for media data"));
        EXPECT_TRUE(recorderLog.contains("WARN (REC): Audio input is not ready for media data"));
        EXPECT_TRUE(recorderLog.contains("STOP REC"));
    }
    const MovieFacts f = probe(path);
    expectProgrammeMovie(f);
    EXPECT_GT(f.lastVideoPacket, 1.0);
    EXPECT_LT(f.lastVideoPacket, 4.0);
}

// Pictures of another size (composed for the recording before, while a new
// one starts) are dropped with one warning, and do not start the movie's clock.
TEST(RecordManagerFiles, PicturesOfAnotherSizeAreDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("a.mov");
    const QByteArray url = fileUrl(path);
    {
        // Removes lines left by an earlier test in the same process, which would spoil the count
        // below.
        std::lock_guard<std::mutex> l(recorderLogLock);
        recorderLog.clear();
    }
    RecordManager rec;
    rec.init(collectLog);
    ASSERT_TRUE(rec.startRec(const_cast<char*>(url.constData()), kW, kH, 800, 128));
    // adopt takes over the reference that create returned, so the picture is released when this
    // variable goes out of scope.
    PixelBufferRef other = PixelBufferRef::adopt(PixelBuffer::create(2 * kW, 2 * kH));
    for (int i = 0; i < 5; ++i) {
        rec.sendVideoBuffer(other.get(), 40 * i, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // Made after the wrong pictures have been sent, so its stamps start near 0 with the first
    // picture that fits.
    PacedFeeder feeder(rec);
    feeder.run([](int s) { return s < 1; });
    rec.stopRec();

    {
        std::lock_guard<std::mutex> l(recorderLogLock);
        EXPECT_EQ(recorderLog.filter("WARN (Rec): 1280x720 picture dropped, recording at 640x360").size(), 1)
            << recorderLog.join('\n').toStdString();
    }
    const MovieFacts f = probe(path);
    expectProgrammeMovie(f); // the first picture of the right size is time 0
    EXPECT_NEAR(f.duration, 1.0, 0.3);
}

// Run as a child by the test below: records until it is killed, and says
// after every second how many seconds it has handed to the recorder.
TEST(RecordManagerChild, DISABLED_RecordsUntilKilled)
{
    // The parent test passes the movie's path in this variable, so the child writes into a folder
    // that outlives it.
    const QString path = qEnvironmentVariable("ZV_REC_CHILD_FILE");
    ASSERT_FALSE(path.isEmpty());
    const QByteArray url = fileUrl(path);
    RecordManager rec;
    ASSERT_TRUE(rec.startRec(const_cast<char*>(url.constData()), kW, kH, 800, 128));
    PacedFeeder feeder(rec);
    // Returning true keeps run() going without end; the parent's kill is what stops it.
    feeder.run([](int seconds) {
        printf("SECONDS %d\n", seconds);
        // Output to a pipe is held back in a buffer, so without the flush the parent would not see
        // the count in time.
        fflush(stdout);
        return true;
    });
}

TEST(RecordManagerFiles, KilledMidRecordingStillPlays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("2026-01-02_03.04.05.mov");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZV_REC_CHILD_FILE", path);
    child.setProcessEnvironment(env);
    // Starts this same test program again, limited to the child test. A disabled test needs the
    // second option to run at all.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=RecordManagerChild.DISABLED_RecordsUntilKilled", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForStarted(10000));

    int seconds = 0;
    QByteArray out;
    QElapsedTimer wait;
    wait.start();
    // Leaves the loop after four reported seconds, after a minute, or when the child has ended by
    // itself.
    while (seconds < 4 && wait.elapsed() < 60000 && child.state() == QProcess::Running) {
        child.waitForReadyRead(1000);
        // Output is collected and split afresh each time because a line may arrive in two parts. A
        // line cut off before its number reads as 0, and max keeps the higher count.
        out += child.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("SECONDS "))
                seconds = std::max(seconds, line.mid(8).toInt());
    }
    // The child gets no chance to react: no stopRec and no destructor runs, so the movie consists
    // of what had reached the file.
    child.kill();
    child.waitForFinished(10000);
    ASSERT_GE(seconds, 4) << out.toStdString() << child.readAllStandardError().toStdString();

    // Whole fragments of about a second reach the file as they are cut.
    const MovieFacts f = probe(path);
    expectProgrammeMovie(f);
    // With 4 seconds reported, the last picture has to lie between 2.0 and 5.5 s. The lower bound
    // allows for an unfinished fragment, the upper one for what the child recorded after its last
    // line was read.
    EXPECT_GE(f.lastVideoPacket, seconds - 2.0);
    EXPECT_LE(f.lastVideoPacket, seconds + 1.5);
    EXPECT_GE(f.duration, seconds - 2.0);
}
