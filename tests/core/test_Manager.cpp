/*
 * Drives a real Manager through fake sources, a fake recorder, a fake NDI sender and a fake
 * compositor, and checks what the engine asked of them. The fakes go in through EngineFactory: a
 * test sets the makers, builds a Manager, calls start() and reads counters that the fakes keep.
 * Some tests call the tick methods directly, so their counts are exact. Others pass a shared
 * OpenGL context, which starts the clocks, and then wait with a time limit for the counts to rise.
 * The last tests end the engine while it is busy and check the order in which its parts go and
 * that no mix comes late.
 */
#include "core/EngineFactory.h"
#include "core/Generator.h"
#include "core/IMainScene.h"
#include "core/INDISender.h"
#include "core/IRecordManager.h"
#include "core/Manager.h"
#include "core/VideoSource.h"
#include "core/Worker.h"
#include "platform/PixelBuffer.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QOpenGLContext>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Stands in for every kind of source. It keeps the kind, name and info its maker was given, so a
// test can see which maker the engine chose and with what arguments.
class TestSource : public QObject, public VideoSource
{
public:
    explicit TestSource(QString kind) : kind(std::move(kind)) {}
    void freeSource() override {}
    void shutdown() override { shutdowns++; }
    void afterDraw() override { afterDraws++; }
    void beforeDraw() override { beforeDraws++; }
    QString kind;
    QString madeName;
    QVariant madeInfo;
    int shutdowns = 0;
    // Atomic because the video clock's worker raises the draw counters while the test thread polls
    // them.
    std::atomic<int> afterDraws{0};
    std::atomic<int> beforeDraws{0};
};

// Registers a maker for each kind that records what it was asked to make.
void installMakers()
{
    for (const char* kind : {"AVSource", "BMDSource", "NDISource", "ImageSource", "ScreenSource", "WindowSource"}) {
        const QString k = kind;
        // k is captured by value: the maker is stored in the factory and runs long after this
        // loop's variable is gone.
        EngineFactory::setSourceMaker(k, [k](const QString&, const QString& name, const QVariant& info) {
            auto* s = new TestSource(k);
            s->madeName = name;
            s->madeInfo = info;
            // One object fills both fields, once as a QObject and once as a VideoSource. These are
            // separate bases, so the two pointers may hold different addresses and must not be
            // cast into each other blindly.
            MadeSource m;
            m.object = s;
            m.video = s;
            return m;
        });
    }
}

// Gives null for a null object as well as for one that is not a TestSource, so a failed addSource
// can be passed through and caught by an ASSERT_NE.
TestSource* asTest(QObject* o) { return dynamic_cast<TestSource*>(o); }

class ManagerTest : public ::testing::Test
{
protected:
    // The reset comes first, since it would otherwise drop the makers just installed.
    void SetUp() override
    {
        EngineFactory::reset();
        installMakers();
    }
    // Tests store lambdas that capture their locals by reference. Those locals are gone once the
    // test body ends, so the factory must let go of the lambdas before anything else can call
    // them.
    void TearDown() override { EngineFactory::reset(); }
};

} // namespace

TEST_F(ManagerTest, SharesSourcesByNameAndShutsDownAtZero)
{
    // Held by pointer so that the test can end the engine midway and look at what became of its
    // sources.
    auto engine = std::make_unique<Manager>();
    Manager& m = *engine;
    QObject* a = m.addSource("IMAGE", "/pics/a.png", QVariant());
    QObject* b = m.addSource("IMAGE", "/pics/a.png", QVariant());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    TestSource* s = asTest(a);
    // One object serves both requests, and each request counts: 2 here, then 1 and 0 as delSource
    // is called twice.
    EXPECT_EQ(s->useCount.load(), 2u);

    m.delSource("/pics/a.png");
    EXPECT_EQ(s->useCount.load(), 1u);
    EXPECT_EQ(s->shutdowns, 0);
    EXPECT_EQ(m.findSource("/pics/a.png"), a);

    // The second release takes the count from 1 to 0, which shuts the source down and removes its
    // name. The object itself is still there to be read, because with no mix running it is kept
    // until the engine ends.
    m.delSource("/pics/a.png");
    EXPECT_EQ(s->useCount.load(), 0u);
    EXPECT_EQ(s->shutdowns, 1);
    EXPECT_EQ(m.findSource("/pics/a.png"), nullptr);

    // A later request makes a new object.
    QObject* c = m.addSource("IMAGE", "/pics/a.png", QVariant());
    // The comparison means something only because the released object still exists: its address
    // cannot have been reused for the new one.
    EXPECT_NE(c, a);
    EXPECT_EQ(asTest(c)->useCount.load(), 1u);

    m.delSource("never-added"); // nothing happens
    // Only the new source counts; the released one is no longer registered, and an unknown name
    // changes nothing.
    EXPECT_EQ(m.sourceCount(), 1);

    // No mix runs: the released source goes with the engine, with the one
    // still registered.
    QPointer<QObject> released(a), registered(c);
    // A QPointer turns null when its QObject is destroyed, so it can be tested after the engine is
    // gone, where a and c could not be used.
    EXPECT_FALSE(released.isNull());
    engine.reset();
    EXPECT_TRUE(released.isNull());
    EXPECT_TRUE(registered.isNull());
}

TEST_F(ManagerTest, SecondRequestRewritesTheDescription)
{
    Manager m;
    QObject* a = m.addSource("IMAGE", "shared", QVariant());
    // The name alone finds the existing source, even though type and info differ. The stored
    // description then becomes SCREEN with info 7, while the object stays the one made for IMAGE.
    QObject* b = m.addSource("SCREEN", "shared", QVariant(7));
    EXPECT_EQ(a, b);
    const QJsonObject info = asTest(b)->getPersistentInfo();
    EXPECT_EQ(info["type"].toString(), "SCREEN");
    EXPECT_EQ(info["name"].toString(), "shared");
    EXPECT_EQ(info["ainfo"].toInt(), 7);
    EXPECT_EQ(asTest(b)->kind, "ImageSource"); // the first request decided the kind

    QObject* cam = m.addSource("CAM", "Cam#msp#id", QVariant(""));
    EXPECT_EQ(asTest(cam)->getPersistentInfo()["ainfo"].toString(), "");
    QObject* img = m.addSource("IMAGE", "/x.png", QVariant());
    // An invalid QVariant is kept as a JSON null.
    EXPECT_TRUE(asTest(img)->getPersistentInfo()["ainfo"].isNull());
}

TEST_F(ManagerTest, TypeKeysChooseTheSourceKind)
{
    struct Case { QString type, name; QVariant info; QString kind, madeName; };
    // For CAM, the text after #msp# takes part in the choice and the maker may get only a part of
    // the name: the DeckLink row loses its #msp#UNDEFINED ending, and the NDI row keeps just the
    // address after NDI_SOURCE:. The Web Presenter row shows that a name starting with Blackmagic
    // is not enough to pick BMDSource.
    const Case cases[] = {
        {"CAM", "FaceTime HD#msp#0x1234", {}, "AVSource", "FaceTime HD#msp#0x1234"},
        {"CAM", "Blackmagic #1: DeckLink Mini#msp#UNDEFINED", {}, "BMDSource", "Blackmagic #1: DeckLink Mini"},
        {"CAM", "Blackmagic Web Presenter#msp#usb1", {}, "AVSource", "Blackmagic Web Presenter#msp#usb1"},
        {"CAM", "STUDIO (Cam 1)#msp#NDI_SOURCE:10.0.0.5:5961", {}, "NDISource", "10.0.0.5:5961"},
        {"AUDIO", "Mic#msp#alsa_input.usb", {}, "AVSource", "Mic#msp#alsa_input.usb"},
        {"VIDEO", "/movies/a.mov", {}, "AVSource", "/movies/a.mov"},
        {"IMAGE", "/pics/b.png", {}, "ImageSource", "/pics/b.png"},
        {"SCREEN", "SCREEN_0_NEEDCURSOR", QVariant(0), "ScreenSource", "SCREEN_0_NEEDCURSOR"},
        {"SCREEN", "SCREENAREA_1", QVariant(1234), "WindowSource", "SCREENAREA_1"},
    };
    Manager m;
    for (const Case& c : cases) {
        TestSource* s = asTest(m.addSource(c.type, c.name, c.info));
        ASSERT_NE(s, nullptr) << c.name.toStdString();
        EXPECT_EQ(s->kind, c.kind) << c.name.toStdString();
        EXPECT_EQ(s->madeName, c.madeName) << c.name.toStdString();
    }
}

TEST_F(ManagerTest, UnknownTypeOrMissingMakerCreatesNothing)
{
    Manager m;
    // Type keys are case-sensitive: "cam" matches nothing although "CAM" does. A refused request
    // must also leave no entry behind, hence the count of 0 below.
    EXPECT_EQ(m.addSource("cam", "lower-case key", QVariant()), nullptr);
    EXPECT_EQ(m.addSource("CALL", "ROOM A", QVariant()), nullptr); // no call panel yet
    EXPECT_EQ(m.sourceCount(), 0);
}

TEST_F(ManagerTest, AreaSourcesShareTheCaptureWindow)
{
    int attached = 0, released = 0;
    EngineFactory::attachCaptureArea = [&](const MadeSource&) { attached++; };
    EngineFactory::releaseCaptureArea = [&] { released++; };
    Manager m;
    m.addSource("SCREEN", "SCREENAREA_1", QVariant(0));
    m.addSource("SCREEN", "SCREENAREA_2", QVariant(0));
    m.addSource("SCREEN", "SCREEN_0", QVariant(0));
    // Three sources were added, but only the two whose names start with SCREENAREA attach to the
    // capture window.
    EXPECT_EQ(attached, 2);
    m.delSource("SCREEN_0");
    EXPECT_EQ(released, 0);
    // One release is enough to call the hook, even though SCREENAREA_1 is still registered.
    m.delSource("SCREENAREA_2");
    EXPECT_EQ(released, 1);
}

TEST_F(ManagerTest, LogList)
{
    Manager m;
    // The byte 0xe9 is not valid UTF-8 by itself; the line must be read as Latin-1 to come back as
    // one character.
    m.logger(const_cast<char*>("LINE \xe9"));
    m.logger(nullptr);
    m.logger_str("text");
    const QList<QString> logs = m.getLogs();
    ASSERT_EQ(logs.size(), 3);
    EXPECT_EQ(logs[0], QString::fromLatin1("LINE \xe9"));
    // A null line is logged as an empty one and still takes its place in the list, so the size is
    // 3.
    EXPECT_EQ(logs[1], "");
    EXPECT_EQ(logs[2], "text");

    // Lines from many threads all arrive.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&m] {
            for (int i = 0; i < 500; ++i)
                m.logger_str("x");
        });
    for (auto& t : threads)
        t.join();
    // The 3 earlier lines plus 8 x 500 make 4003. The test therefore needs Manager::kMaxLogLines
    // to be at least that, or the oldest lines would be dropped and the count would fall short.
    EXPECT_EQ(m.getLogs().size(), 3 + 8 * 500);

    // app_logger is a plain function and finds its engine through this global. It is cleared again
    // right after the call so that it does not point at m once the test has ended.
    global_manager = &m;
    app_logger(const_cast<char*>("via callback"));
    global_manager = nullptr;
    EXPECT_EQ(m.getLogs().last(), "via callback");
}

TEST_F(ManagerTest, WorkSizeAndSwitches)
{
    Manager m;
    EXPECT_TRUE(m.isSQWorksize()); // -1 x -1 before start
    EXPECT_EQ(priv_manager, &m);
    m.setLiveStat("12 viewers");
    EXPECT_EQ(m.getLiveStat(), "12 viewers");
    m.setLiveToken("tok");
    EXPECT_EQ(m.getLiveToken(), "tok");
    QSignalSpy errors(&m, &Manager::connectionError);
    m.emitConnectionError("ERROR: 1020 (x)");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].toString(), "ERROR: 1020 (x)");

    m.start(1080, 1080);
    EXPECT_EQ(m.getWorksize(), QSize(1080, 1080));
    EXPECT_TRUE(m.isSQWorksize());
    m.setWorksize(5, 5); // does nothing
    EXPECT_EQ(m.getWorksize(), QSize(1080, 1080));
    m.stop();
}

namespace {

// Records what the engine asks of a recorder. The accept and throwOnVideo switches let a test make
// it refuse a start or fail in the middle of a frame.
class TestRecorder : public IRecordManager
{
public:
    void init(void (*log)(char*)) override { logFn = log; }
    bool startRec(char* url, int w, int h, int, int) override
    {
        starts++;
        lastUrl = url;
        size = QSize(w, h);
        return accept;
    }
    void stopRec() override { stops++; }
    void sendAudioBuffer(char*, int, unsigned long long, unsigned long long) override { audio++; }
    void sendVideoBuffer(PixelBuffer* b, unsigned long long, unsigned long long) override
    {
        // Counted before the throw, so a failing frame still shows in video, while lastVideo keeps
        // the last picture that was taken without error.
        video++;
        if (throwOnVideo)
            throw std::runtime_error("disk full");
        lastVideo = b;
    }
    void (*logFn)(char*) = nullptr;
    bool accept = true;
    bool throwOnVideo = false;
    int starts = 0, stops = 0, audio = 0;
    std::atomic<int> video{0};
    QString lastUrl;
    QSize size;
    PixelBuffer* lastVideo = nullptr;
};

class TestNDI : public INDISender
{
public:
    bool init(int w, int h, int fps) override { inits++; size = QSize(w, h); rate = fps; return true; }
    void sendVideoFrame(PixelBuffer*) override { frames++; }
    void sendAudioBuffer(char*, int, unsigned long long, unsigned long long) override {}
    int inits = 0, rate = 0;
    std::atomic<int> frames{0};
    QSize size;
};

// Hands out one picture per requested output, as the compositor will.
class TestScene : public IMainScene
{
public:
    // The scene holds this picture's reference until its destructor releases it. makeMix hands out
    // the bare pointer and adds no reference, so outputs that use the picture must not outlive the
    // scene.
    TestScene() : picture(PixelBuffer::create(4, 4)) {}
    ~TestScene() override { picture->release(); }
    MainScene* mainScene() override { return nullptr; }
    void makeMix(unsigned long long, bool live, PixelBuffer** lb, int, int, bool rec, PixelBuffer** rb, int, int,
                 bool ndi, PixelBuffer** nb, bool call, PixelBuffer** cb, int, int) override
    {
        mixes++;
        // Only the outputs asked for are written; the pointer of any other output is left as the
        // caller set it.
        if (live) *lb = picture;
        if (rec) *rb = picture;
        if (ndi) *nb = picture;
        if (call) *cb = picture;
    }
    void setBackground(QString p) override { background = p; }
    void refreshLogo(QString f, QString pos, int pc) override { logo = f + "|" + pos + "|" + QString::number(pc); }
    void setIgnoreOptimization(bool on) override { ignore = on; }
    void setMixContext(QOpenGLContext* c) override { context = c; }
    PixelBuffer* picture;
    std::atomic<int> mixes{0};
    QString background, logo;
    bool ignore = false;
    // Atomic because the context belongs to the video worker's side while the test thread reads
    // it.
    std::atomic<QOpenGLContext*> context{nullptr};
};

} // namespace

TEST_F(ManagerTest, RecorderAndNDISwitches)
{
    // The engine owns what its makers return.
    auto* rec = new TestRecorder;
    auto* ndi = new TestNDI;
    int recordersMade = 0, ndiMade = 0;
    EngineFactory::makeRecorder = [&]() -> IRecordManager* { recordersMade++; return rec; };
    EngineFactory::makeNDISender = [&]() -> INDISender* { ndiMade++; return ndi; };
    Manager m;
    m.start(1920, 1080);
    EXPECT_EQ(recordersMade, 1);
    // start() both makes the recorder and passes it the engine's log callback through init().
    EXPECT_EQ(rec->logFn, &app_logger);

    m.stopRec(); // not recording: the recorder is not called
    EXPECT_EQ(rec->stops, 0);

    rec->accept = false;
    m.startRec("file:///nowhere/x.mov", 1920, 1080, 4000, 128);
    EXPECT_FALSE(m.isRecording()); // a failed start is not shown as recording
    rec->accept = true;
    m.startRec("file:///tmp/x.mov", 1280, 720, 4000, 128);
    EXPECT_TRUE(m.isRecording());
    EXPECT_EQ(rec->lastUrl, "file:///tmp/x.mov");
    // The recording takes the size given to startRec, 1280 x 720, not the engine's 1920 x 1080.
    EXPECT_EQ(rec->size, QSize(1280, 720));
    m.stopRec();
    EXPECT_FALSE(m.isRecording());
    EXPECT_EQ(rec->stops, 1);

    // The call flips the output and returns the new state: true for on, then false for off. The
    // two flips together make and initialise just one sender, at the engine's size.
    EXPECT_TRUE(m.turnNDIOutput());
    EXPECT_FALSE(m.turnNDIOutput());
    EXPECT_EQ(ndiMade, 1);
    EXPECT_EQ(ndi->inits, 1);
    EXPECT_EQ(ndi->size, QSize(1920, 1080));
    EXPECT_EQ(ndi->rate, 25);
    m.stop();
}

TEST_F(ManagerTest, VideoTickHandsTheOutputsTheirPictures)
{
    // The engine owns what its makers return.
    auto* rec = new TestRecorder;
    auto* ndi = new TestNDI;
    TestScene* scene = new TestScene;
    EngineFactory::makeRecorder = [&]() -> IRecordManager* { return rec; };
    EngineFactory::makeNDISender = [&]() -> INDISender* { return ndi; };
    EngineFactory::makeMainScene = [&](QSize) -> IMainScene* { return scene; };
    std::atomic<int> callFrames{0};
    // Counts only real pictures of 960 x 540, so a null or wrongly sized one would not pass as a
    // call frame.
    EngineFactory::sendCallVideo = [&](PixelBuffer* b, int w, int h) {
        if (b && w == 960 && h == 540)
            callFrames++;
    };
    Manager m;
    m.start(1920, 1080);
    TestSource* src = asTest(m.addSource("IMAGE", "/p.png", QVariant()));

    // No OpenGL context was handed over, so no clock runs and each tick comes from this thread.
    // That is why exact counts can be expected here.
    m.master_video_tick(0, 0);
    EXPECT_EQ(scene->mixes.load(), 1);
    EXPECT_EQ(src->afterDraws.load(), 1);
    EXPECT_EQ(rec->video.load(), 0);
    EXPECT_EQ(ndi->frames.load(), 0);

    m.startRec("file:///tmp/y.mov", 1920, 1080, 4000, 128);
    m.turnNDIOutput();
    m.master_video_tick(40, 0);
    EXPECT_EQ(rec->video.load(), 1);
    // The recorder gets the compositor's own buffer, not a copy.
    EXPECT_EQ(rec->lastVideo, scene->picture);
    EXPECT_EQ(ndi->frames.load(), 1);
    EXPECT_EQ(callFrames.load(), 0); // no guest in conversation

    // A recorder that throws does not stop the tick.
    rec->throwOnVideo = true;
    m.master_video_tick(80, 0);
    // Three ticks have run, so the source was visited 3 times. NDI was on for the last two, so it
    // has 2 frames: the throw in the recorder kept neither from its turn.
    EXPECT_EQ(src->afterDraws.load(), 3);
    EXPECT_EQ(ndi->frames.load(), 2);

    m.setBackground("/bg.png");
    m.refreshLogo("/logo.png", "TOP_RIGHT", 10);
    m.setIgnoreOptimization(true);
    EXPECT_EQ(scene->background, "/bg.png");
    EXPECT_EQ(scene->logo, "/logo.png|TOP_RIGHT|10");
    EXPECT_TRUE(scene->ignore);
    rec->throwOnVideo = false;
    m.stop();
}

TEST_F(ManagerTest, ScreenTickVisitsOnlyScreenSourcesInUse)
{
    Manager m;
    TestSource* screen = asTest(m.addSource("SCREEN", "SCREEN_0", QVariant(0)));
    TestSource* image = asTest(m.addSource("IMAGE", "/i.png", QVariant()));
    // This flag is what sets the two sources apart for the screen tick; the image source is left
    // at its default and must not be visited.
    screen->screenTick = true;
    m.master_screen_capture_tick(0);
    EXPECT_EQ(screen->beforeDraws.load(), 1);
    EXPECT_EQ(image->beforeDraws.load(), 0);
}

TEST_F(ManagerTest, ClocksStartOnceAndTick)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display for the OpenGL context";
    TestScene* scene = new TestScene;
    EngineFactory::makeMainScene = [&](QSize) -> IMainScene* { return scene; };
    Manager m;
    m.start(1920, 1080);
    TestSource* src = asTest(m.addSource("IMAGE", "/p.png", QVariant()));
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    ASSERT_NE(shared, nullptr);
    m.setCommonOpenGLContext(shared);
    Generator* video = m.clock(1);
    ASSERT_NE(video, nullptr);
    m.setCommonOpenGLContext(shared);
    EXPECT_EQ(m.clock(1), video); // started once
    EXPECT_EQ(m.getCommonOpenGLContext(), shared);
    ASSERT_NE(scene->context.load(), nullptr);
    // A QOpenGLContext can be made current only in the thread it lives in, so the engine has to
    // move the mixing context to the video worker before that worker draws.
    EXPECT_EQ(scene->context.load()->thread(), static_cast<QThread*>(video->worker));
    EXPECT_EQ(scene->context.load()->shareContext(), shared);
    // Watches the context without owning it, so the end of the test can see that it was destroyed.
    const QPointer<QOpenGLContext> mixContext = scene->context.load();
    for (int kind : {0, 1, 5, 7})
        EXPECT_TRUE(m.clock(kind)->isRunning()) << kind;

    // Frames come from the video clock (waits, never asserts on timing).
    QElapsedTimer t;
    t.start();
    // The 10 second limit turns a clock that never ticks into a failed check below instead of a
    // hang.
    while ((scene->mixes.load() < 3 || src->afterDraws.load() < 3) && t.elapsed() < 10000)
        QThread::msleep(10);
    EXPECT_GE(scene->mixes.load(), 3);
    EXPECT_GE(src->afterDraws.load(), 3);

    // The scene can still be read after this, since stop() ends the clocks but the compositor
    // stays until m is destroyed.
    m.stop();
    for (int kind : {0, 1, 5, 7}) {
        EXPECT_FALSE(m.clock(kind)->isRunning()) << kind;
        EXPECT_FALSE(m.clock(kind)->worker->isRunning()) << kind;
    }
    // The video worker freed the mixing context on its way out, and the
    // compositor no longer has it.
    EXPECT_TRUE(mixContext.isNull());
    EXPECT_EQ(scene->context.load(), nullptr);
}

TEST_F(ManagerTest, LogListKeepsTheNewestLines)
{
    Manager m;
    for (int i = 0; i < Manager::kMaxLogLines + 1500; ++i)
        m.logger_str(QString::number(i));
    const QList<QString> logs = m.getLogs();
    ASSERT_EQ(logs.size(), Manager::kMaxLogLines);
    EXPECT_EQ(logs.first(), QString::number(1500));
    EXPECT_EQ(logs.last(), QString::number(Manager::kMaxLogLines + 1499));
}

namespace {

// What a test keeps of the engine's end, past the engine's parts: which
// parts went, in order, and mixes that came once a part was gone.
struct EndLog
{
    // Locked, as is taken(), which returns a copy, so the list can be read while another thread
    // may still be adding to it.
    void add(const QString& part)
    {
        std::lock_guard<std::mutex> hold(lock);
        parts.append(part);
    }
    QStringList taken()
    {
        std::lock_guard<std::mutex> hold(lock);
        return parts;
    }
    std::atomic<bool> engineGone{false};
    std::atomic<int> lateMixes{0};

private:
    std::mutex lock;
    QStringList parts;
};

// Counts mixes, and any that arrive once the engine's own parts are going;
// takes its time going, so that a clock still running would tick.
class WatchedScene : public TestScene
{
public:
    explicit WatchedScene(EndLog* end = nullptr) : end(end) {}
    ~WatchedScene() override
    {
        if (!end)
            return;
        // The flag goes up before the sleep. A clock still running would then mix during those 200
        // ms and be counted in lateMixes.
        end->engineGone = true;
        QThread::msleep(200);
        end->add("compositor");
    }
    void makeMix(unsigned long long t, bool live, PixelBuffer** lb, int lw, int lh, bool rec, PixelBuffer** rb,
                 int rw, int rh, bool ndi, PixelBuffer** nb, bool call, PixelBuffer** cb, int cw, int ch) override
    {
        if (end && end->engineGone)
            end->lateMixes++;
        // Holds the video tick inside the compositor for as long as the flag is up. The base class
        // raises mixes only after this loop, so a held tick is not counted until it is let go.
        while (hold.load())
            QThread::msleep(5);
        TestScene::makeMix(t, live, lb, lw, lh, rec, rb, rw, rh, ndi, nb, call, cb, cw, ch);
    }
    // Not owned: the log has to outlive the scene, whose destructor writes to it.
    EndLog* end;
    std::atomic<bool> hold{false};
};

// A child of the engine: freed with the engine's other children, after its
// own members; takes its time so that a clock still running would tick.
class GoneMarker : public QObject
{
public:
    GoneMarker(QObject* parent, EndLog* end) : QObject(parent), end(end) {}
    ~GoneMarker() override
    {
        end->engineGone = true;
        QThread::msleep(200);
    }
    EndLog* end;
};

// Writes the end of the recording and its own destruction to the log, so their order can be
// compared with that of the other parts.
class EndRecorder : public TestRecorder
{
public:
    explicit EndRecorder(EndLog* end) : end(end) {}
    ~EndRecorder() override { end->add("recorder"); }
    void stopRec() override { end->add("recording finished"); }
    EndLog* end;
};

class EndNDI : public TestNDI
{
public:
    explicit EndNDI(EndLog* end) : end(end) {}
    ~EndNDI() override { end->add("NDI sender"); }
    EndLog* end;
};

} // namespace

TEST_F(ManagerTest, DestroyedWithoutStopEndsTheClocksBeforeFreeingAnything)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "needs an X display for the OpenGL context";
    // Declared outside the block below, because the engine's parts write to it while the engine is
    // being destroyed there.
    EndLog end;
    auto* scene = new WatchedScene(&end);
    EngineFactory::makeMainScene = [&](QSize) -> IMainScene* { return scene; };
    {
        auto m = std::make_unique<Manager>();
        m->start(1920, 1080);
        // The parent owns it, so it is not deleted here. QObject frees its children in its own
        // destructor, which runs after the Manager's members are gone, so this covers the last
        // stretch of the engine's end.
        new GoneMarker(m.get(), &end);
        m->addSource("IMAGE", "/p.png", QVariant());
        m->setCommonOpenGLContext(QOpenGLContext::globalShareContext());
        QElapsedTimer t;
        t.start();
        while (scene->mixes.load() < 3 && t.elapsed() < 10000)
            QThread::msleep(10);
        ASSERT_GE(scene->mixes.load(), 3);
        // No stop(): the engine goes while its clocks tick.
    }
    EXPECT_EQ(end.lateMixes.load(), 0);
    // GoneMarker only raises the flag and adds no name, and no recorder or sender was installed,
    // so the compositor is the one entry.
    EXPECT_EQ(end.taken(), QStringList{"compositor"});
}

// The engine frees what its makers gave it: the recording is finished
// first, and the outputs, which may still hold the compositor's pictures,
// go before the compositor.
TEST_F(ManagerTest, EndFinishesTheRecordingAndFreesOutputsBeforeTheCompositor)
{
    EndLog end;
    EngineFactory::makeRecorder = [&]() -> IRecordManager* { return new EndRecorder(&end); };
    EngineFactory::makeNDISender = [&]() -> INDISender* { return new EndNDI(&end); };
    EngineFactory::makeMainScene = [&](QSize) -> IMainScene* { return new WatchedScene(&end); };
    {
        Manager m;
        m.start(1920, 1080);
        // Both outputs are left on, so the engine's destructor has to finish the recording by
        // itself when the block ends.
        m.turnNDIOutput();
        m.startRec("file:///tmp/end.mov", 1280, 720, 4000, 128);
        ASSERT_TRUE(m.isRecording());
        EXPECT_TRUE(end.taken().isEmpty());
    }
    EXPECT_EQ(end.taken(), (QStringList{"recording finished", "recorder", "NDI sender", "compositor"}));
}

TEST_F(ManagerTest, StopWaitsABoundedTimeForAStuckClockAndSaysWhich)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "needs an X display for the OpenGL context";
    auto* scene = new WatchedScene;
    EngineFactory::makeMainScene = [&](QSize) -> IMainScene* { return scene; };
    Manager m;
    // Shortens the wait for each clock, so that stop() gives up on the stuck one early in the
    // test.
    m.setClockStopTimeout(300);
    m.start(1920, 1080);
    m.setCommonOpenGLContext(QOpenGLContext::globalShareContext());
    QElapsedTimer t;
    t.start();
    while (scene->mixes.load() < 1 && t.elapsed() < 10000)
        QThread::msleep(10);
    scene->hold = true; // the next video tick never returns until released
    const int before = scene->mixes.load();
    while (scene->mixes.load() == before && t.elapsed() < 10000)
        QThread::msleep(10);
    QThread::msleep(100);

    t.restart();
    m.stop();
    const qint64 took = t.elapsed();
    std::cout << "stop with a stuck video tick took " << took << " ms\n";
    // The tick is still held at this point, so returning at all shows that stop() gave up waiting.
    // The limit is wide to allow for a slow machine.
    EXPECT_LT(took, 5000);
    // Only the clock that is stuck may be named; the audio clock, number 0, has to stop as usual
    // beside it.
    EXPECT_TRUE(m.getLogs().contains("CLOCK DID NOT STOP: video"));
    EXPECT_FALSE(m.getLogs().contains("CLOCK DID NOT STOP: audio"));
    EXPECT_FALSE(m.clock(0)->isRunning());
    // Has to come before the closing brace, where m is destroyed: with the tick still held, that
    // wait would not end.
    scene->hold = false; // the engine's end then waits for the tick to finish
}
