// Live encode of the composed programme: 1920x1080 at 25 fps in real time on
// the engine's own clocks. The real compositor (one three-slot scene of
// test-pattern cameras that run through the capture grabber, the built-in
// background, a logo) renders the live picture at 1920x1080; each picture
// goes to the program's H.264 encoder and, in the same run, as raw BGRA
// through a pipe to an ffmpeg child that encodes it with libx264 at the same
// settings. No network: the encoders' output is counted, not published.
// Prints pictures encoded and dropped, CPU seconds per second of stream for
// both, and how long the program's encoder holds a picture (from the call
// that hands it in to its packet) at the x264 thread setting asked for.
// With --live the real live session publishes to an nginx-rtmp on loopback
// instead, and the engine's figures give the time from the clock tick to
// the send list. Run by hand under an X server (software GL):
//     . scripts/test-services.sh && zv_start_services && build-e2e/bin/bench_live_encode [seconds]
//         [--threads N] [--sliced] [--no-ffmpeg] [--live]
#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/ILiveSession.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "output/Encoder264.h"
#include "platform/PixelBuffer.h"
#include "sources/AVGrabber.h"
#include "sources/AVSource.h"
#include "tests/support/NginxRtmpServer.h"
#include "tests/support/PatternCaptureInputs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawnp takes the child's environment as an argument, and POSIX leaves the declaration of
// this variable to the program.
extern char** environ;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kKbps = 4000;
constexpr int kCameras = 3;
// The live encoder's thread and the threads x264 makes for it.
const char* const kEncoderThreadName = "zv-live-h264";
const char* const kX264ThreadName = "zv-live-x264";
// Linux refuses thread names longer than 15 characters. threadCpu finds threads by an exact match
// on the name, so a name that was cut or refused would count as no CPU at all.
const char* const kPipeThreadName = "zv-bench-pipe";

// Filled by main from the command line before the engine starts; FfmpegPipe and TeeSession read it
// later without a lock, so it must not change after that.
struct Options
{
    int seconds = 60;
    int threads = 0; // 0: the encoder's own setting
    bool sliced = false;
    bool ffmpeg = true;
    bool live = false;
};
Options opts;

// Milliseconds on a clock that never steps back. Its zero point is arbitrary, so only the
// difference of two readings means anything.
double steadyMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Nearest-rank percentile; -1 for none.
double percentile(std::vector<double> v, double fraction)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // With five values and fraction 0.5 the rank is ceil(2.5) = 3, so index 2, the middle one.
    // Fraction 1.0 gives the largest value, and rank 0 is held at index 0.
    const size_t rank = size_t(std::ceil(fraction * double(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// The kernel counts thread time in clock ticks: at 100 ticks per second, 250 ticks are 2.5 s.
double ticksToSeconds(unsigned long long ticks)
{
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// User plus system time of all threads, ended ones included. RUSAGE_SELF leaves children out, so
// ffmpeg's time is not in it.
double processCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a /proc stat line (the fields after the command name).
double statCpu(const QByteArray& stat, QByteArray* name = nullptr)
{
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // name ends at the last closing one and only the rest is split at spaces.
    const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
    if (open < 0 || close < 0)
        return 0;
    if (name)
        *name = stat.mid(open + 1, close - open - 1);
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    // Fields 14 and 15 of the line; the list starts at field 3.
    return f.size() > 13 ? ticksToSeconds(f[11].toULongLong() + f[12].toULongLong()) : 0;
}

QByteArray readAll(const QString& path)
{
    // A file that can't be opened gives an empty array, which statCpu turns into 0 seconds. A
    // thread that ends between the listing and the read is therefore skipped without an error.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// CPU seconds of this process's threads called `name`, and their number.
double threadCpu(const char* name, int* count = nullptr)
{
    double sum = 0;
    if (count)
        *count = 0;
    const QDir tasks("/proc/self/task");
    // Only threads alive at this moment are listed. The time of a thread that has ended drops out
    // of the sum, so both readings of a measurement must be taken while the threads still run.
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QByteArray comm;
        const double cpu = statCpu(readAll(tasks.filePath(tid + "/stat")), &comm);
        if (comm != name)
            continue;
        sum += cpu;
        if (count)
            ++*count;
    }
    return sum;
}

// Gives 0 once the child has been waited for, and also for pid -1, which is what FfmpegPipe holds
// when no ffmpeg was started.
double childCpu(pid_t pid)
{
    return statCpu(readAll(QString("/proc/%1/stat").arg(pid)));
}

// The options x264 writes into its stream (an SEI text), from encoded bytes.
QByteArray x264Options(const QByteArray& bytes)
{
    // The text is taken from the marker up to the first byte that is not printable ASCII. Without
    // an "options: " part the whole text is returned, and without the marker nothing.
    const int at = bytes.indexOf("x264 - core");
    if (at < 0)
        return QByteArray();
    int end = at;
    while (end < bytes.size() && bytes[end] >= 32 && bytes[end] < 127)
        ++end;
    const QByteArray text = bytes.mid(at, end - at);
    const int options = text.indexOf("options: ");
    return options < 0 ? text : text.mid(options + 9);
}

// ffmpeg's libx264 fed raw BGRA through a pipe, with the encoder's own
// queue policy: three pictures wait at most, a full queue drops the oldest.
class FfmpegPipe
{
public:
    // Sets pid and fd and starts the writer thread only when the child was spawned; on failure
    // both pipe ends are closed and pid is -1 again, so finish() has nothing to wait for.
    bool start(const QString& output, int64_t bitsPerSecond)
    {
        int fds[2];
        // Close-on-exec keeps the write end out of ffmpeg. If the child held a copy, its input
        // would never end after finish() closes ours, and waitpid would hang. The copy made on
        // descriptor 0 does not carry the flag.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        // A picture is 1920 x 1080 x 4 = 8,294,400 bytes, about eight times this pipe's 1 MiB. The
        // larger pipe means fewer switches between writer and reader; if the kernel refuses the
        // size, the pipe works at its old one.
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        // The rate buffer equals the bit rate, so it holds one second, and a key frame comes every
        // 50 pictures, or two seconds at 25 fps. Without --threads ffmpeg gets 4 threads. The end
        // of main prints whether the resulting x264 options equal those of Encoder264.
        const QStringList args = {
            "ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgra",
            "-video_size", QString("%1x%2").arg(kWidth).arg(kHeight), "-framerate", "25", "-i", "pipe:0",
            "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-bf", "0", "-g", "50",
            "-b:v", QString::number(bitsPerSecond), "-maxrate", QString::number(bitsPerSecond), "-bufsize",
            QString::number(bitsPerSecond), "-nal-hrd", "cbr", "-threads", QString::number(opts.threads > 0 ? opts.threads : 4),
            "-x264-params", opts.sliced ? "sliced-threads=1" : "sliced-threads=0",
            "-pix_fmt", "yuv420p", "-color_range", "tv", "-colorspace", "smpte170m", "-f", "matroska", "-y", output};
        // argv only points into these byte arrays, so they must live until posix_spawnp has
        // returned.
        std::vector<QByteArray> bytes;
        for (const QString& a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        const int err = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its read end. While it stayed open, a write after ffmpeg's death
        // would block on a full pipe instead of failing.
        close(fds[0]);
        if (err != 0) {
            close(fds[1]);
            pid = -1;
            return false;
        }
        // Set before the thread starts, because run() reads it without the lock.
        fd = fds[1];
        writer = std::thread([this] { run(); });
        return true;
    }

    // Only queues the picture and never waits for the pipe, so a slow ffmpeg costs dropped
    // pictures and doesn't hold up the caller that also feeds Encoder264.
    void push(PixelBuffer* picture)
    {
        std::lock_guard<std::mutex> l(lock);
        ++handed;
        // Room is made before the new picture is added: with pictures 1, 2 and 3 waiting, number 4
        // pushes out number 1. The picture being written has already left the queue and can't be
        // dropped.
        if (queue.size() >= size_t(Encoder264::kQueueDepth)) {
            queue.pop_front();
            ++dropped;
        }
        queue.push_back(PixelBufferRef(picture));
        wake.notify_one();
    }

    // Writes what is queued, closes the pipe and waits for ffmpeg to end.
    bool finish()
    {
        {
            // The flag changes under the lock so that the writer can't test it, find it false and
            // then sleep through the wake-up.
            std::lock_guard<std::mutex> l(lock);
            closing = true;
        }
        wake.notify_one();
        if (writer.joinable())
            writer.join();
        // Closing the write end is what tells ffmpeg that its input has ended, so it must come
        // after the join, when all is written, and before waitpid, which would otherwise wait for
        // ever.
        if (fd >= 0)
            close(fd);
        fd = -1;
        int status = 0;
        // True only for a normal exit with code 0. Without a started child pid is -1 and the
        // result is false.
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    pid_t pid = -1;
    // Changed under the lock by push(); main reads both counters after the engine's clocks have
    // stopped.
    unsigned long long handed = 0;
    unsigned long long dropped = 0;
    std::atomic<unsigned long long> written{0};

private:
    void run()
    {
        pthread_setname_np(pthread_self(), kPipeThreadName);
        for (;;) {
            PixelBufferRef picture;
            {
                std::unique_lock<std::mutex> l(lock);
                // While closing is set but pictures remain, the loop goes on, so the queue is
                // emptied before the thread ends. An empty queue after the wait can only mean
                // closing.
                wake.wait(l, [this] { return closing || !queue.empty(); });
                if (queue.empty())
                    return;
                // Taken out under the lock but written without it, so push() stays free while
                // ffmpeg is slow to read.
                picture = std::move(queue.front());
                queue.pop_front();
            }
            picture->lock();
            const uint8_t* p = picture->baseAddress();
            size_t left = picture->dataSize();
            while (left > 0) {
                // A write to a pipe may take only part of the data, so the pointer and the rest
                // move on by what was accepted.
                const ssize_t n = write(fd, p, left);
                // With SIGPIPE ignored in main, a dead reader shows up here as an error. The
                // thread then ends, while push() goes on counting pictures and dropping the
                // oldest.
                if (n <= 0) {
                    picture->unlock();
                    return; // ffmpeg is gone
                }
                p += n;
                left -= size_t(n);
            }
            picture->unlock();
            ++written;
        }
    }

    int fd = -1;
    std::thread writer;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<PixelBufferRef> queue;
    bool closing = false;
};

// The live session the engine feeds: every live picture goes to both
// encoders, in the order and with the time stamps the program's session uses.
class TeeSession : public ILiveSession
{
public:
    // Called through the engine's startRTMPAir. Only the size and the video bit rate are used;
    // address, stream name and audio settings are ignored because nothing is published.
    bool startAir(bool, QString, int, QString, QString, int width, int height, int videoKbps, int) override
    {
        // Must come before InitEncoder, which starts the encoder with these settings. Without
        // --threads the encoder keeps its own.
        if (opts.threads > 0)
            encoder.setX264Threads(opts.threads, opts.sliced);
        const bool opened = encoder.InitEncoder(width, height, videoKbps);
        if (!opened)
            return false;
        // Connected without a receiver object, so the code runs directly on the thread that emits
        // the packet. Everything it shares with other threads must be atomic or under holdLock.
        QObject::connect(&encoder, &Encoder264::newOutData, [this](uint8_t* data, int size, uint64_t ts) {
            bytes += unsigned(size);
            // Packets with stamp 0 count only towards the bytes. The option text is looked for in
            // each stamped packet until one holds it.
            if (ts != 0 && x264.isEmpty())
                x264 = x264Options(QByteArray(reinterpret_cast<const char*>(data), size));
            if (ts != 0)
                pictureOut(ts);
        });
        // The rate is scaled by 1024: 4000 kbit/s become 4,096,000 bit/s for ffmpeg.
        return !opts.ffmpeg || ffmpeg.start(dir.filePath("ffmpeg.mkv"), int64_t(videoKbps) * 1024);
    }
    // Does nothing on purpose: main finishes both encoders itself once the clocks have stopped,
    // then reads their figures from this session.
    void stopAir() override {}
    void sendVideo(PixelBuffer* buffer, unsigned long long tick) override
    {
        if (pictures == 0)
            firstTick = tick;
        lastTick = tick;
        ++pictures;
        // The encoder stamps each picture with the time of the call before.
        const unsigned long long ms = tick - firstTick;
        // Example with ticks 1000, 1040 and 1080: the first two calls give 0 and 40 and record
        // nothing, as previousMs is still 0. The third records stamp 40 with its own call time,
        // since that is the stamp its packet will carry.
        if (previousMs != 0) {
            std::lock_guard<std::mutex> l(holdLock);
            handedAt.emplace_back(previousMs, steadyMs());
        }
        previousMs = ms;
        // Comes after the entry in handedAt, because the packet may arrive on the other thread
        // before this call returns and must find its entry.
        encoder.EncodeFrame(buffer, ms);
        if (opts.ffmpeg)
            ffmpeg.push(buffer);
    }
    // Matches a packet to the call that handed its picture in. Stamps rise in both the queue and
    // the packets, so looking at the front is enough.
    void pictureOut(unsigned long long stamp)
    {
        const double now = steadyMs();
        std::lock_guard<std::mutex> l(holdLock);
        // Older entries belong to pictures that gave no packet, such as dropped ones. With 40, 80
        // and 120 waiting, a packet stamped 120 discards the first two and leaves them out of the
        // figures.
        while (!handedAt.empty() && handedAt.front().first < stamp)
            handedAt.pop_front();
        // The entry is removed once used, so a second packet with the same stamp adds no second
        // hold time.
        if (!handedAt.empty() && handedAt.front().first == stamp) {
            holds.push_back(now - handedAt.front().second);
            handedAt.pop_front();
        }
    }
    void sendAudio(char*, int, unsigned long long) override {}
    void getAirStat(unsigned long long* b, unsigned long long* f) override
    {
        *b = bytes;
        *f = pictures;
    }
    QString getRTMPState() override { return "OK"; }

    // Holds ffmpeg.mkv and deletes it with the session, so the session must live until main has
    // probed the file.
    QTemporaryDir dir;
    Encoder264 encoder;
    FfmpegPipe ffmpeg;
    // The counters are atomic because the engine's threads change them while others may read them.
    std::atomic<unsigned long long> pictures{0};
    std::atomic<unsigned long long> firstTick{0};
    std::atomic<unsigned long long> lastTick{0};
    std::atomic<unsigned long long> bytes{0};
    QByteArray x264; // encoder thread, read after it ended
    // Touched only by sendVideo, so it needs no lock. 0 stands for no earlier usable stamp.
    unsigned long long previousMs = 0;
    // Guards handedAt and holds, which the feeding thread and the encoder's thread both use.
    std::mutex holdLock;
    // Pairs of the stamp expected on the packet and the steadyMs() reading at the call.
    std::deque<std::pair<unsigned long long, double>> handedAt;
    std::vector<double> holds; // ms from the call to the packet, per picture
};

// Set when the engine asks the factory for its live session; stays null with --live, where the
// real session is used.
TeeSession* session = nullptr;

// Runs the event loop in 20 ms steps, so timers and queued signals go on while waiting. It doesn't
// report a timeout, so callers test their condition again; with a condition that is always false
// it is a plain wait.
void spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Running totals at one moment; a cost is the difference of two of them. The encoder and pipe
// times are also part of the process time, ffmpeg's is not.
struct Cpu
{
    double process = 0, encoder = 0, pipe = 0, ffmpeg = 0;
    static Cpu now(pid_t child)
    {
        return Cpu{processCpu(), threadCpu(kEncoderThreadName) + threadCpu(kX264ThreadName), threadCpu(kPipeThreadName),
                   childCpu(child)};
    }
};

// The real live session to nginx-rtmp: the engine's figures after `seconds`.
int runLive(Manager& engine, int seconds)
{
    NginxRtmpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(server.error()));
        return 1;
    }
    engine.startRTMPAir(false, "127.0.0.1", server.rtmpPort(), "live", "bench", kWidth, kHeight, kKbps, 128);
    // An empty state means the connection is still undecided. After a timeout it is still empty,
    // so the test below treats it as a failure too.
    spinUntil([&] { return !engine.getRTMPState().isEmpty(); }, 60000);
    if (engine.getRTMPState() != "OK") {
        std::fprintf(stderr, "the stream did not start: %s\n", qPrintable(engine.getRTMPState()));
        return 1;
    }
    const double cpu0 = processCpu();
    // Start values for the clock figures, which are printed as differences. The live figures below
    // are printed as they stand, so they count from the start of the stream.
    const EngineFigures f0 = engine.engineFigures();
    QElapsedTimer wall;
    wall.start();
    spinUntil([] { return false; }, seconds * 1000);
    const EngineFigures f = engine.engineFigures();
    const double cpu = processCpu() - cpu0, wallSeconds = wall.nsecsElapsed() / 1e9;
    // Three load averages below ten, such as "0.52 0.58 0.59", take exactly 14 characters; the
    // rest of the line isn't wanted.
    const QByteArray loadavg = readAll("/proc/loadavg").left(14);
    engine.stopAir();
    // Keeps events running for a while after the stop, before the server object goes out of scope.
    spinUntil([] { return false; }, 1500);

    std::printf("live to nginx-rtmp %dx%d at 25 fps, %d kbit/s, %.1f s; machine: %ld cores, load average %s\n", kWidth,
                kHeight, kKbps, wallSeconds, sysconf(_SC_NPROCESSORS_ONLN), loadavg.constData());
    std::printf("video clock: %llu ticks, %llu skipped; audio clock: %llu ticks, %llu skipped; process CPU %.2f cores\n",
                f.video.ticks - f0.video.ticks, f.video.skipped - f0.video.skipped, f.audio.ticks - f0.audio.ticks,
                f.audio.skipped - f0.audio.skipped, cpu / wallSeconds);
    std::printf("live: %llu pictures handed in, %llu encoded, %llu dropped by the encoder, %llu by the send list\n",
                f.live.frames, f.live.video.encoded, f.live.video.dropped, f.live.sendListDropped);
    std::printf("tick to send list over the last %d pictures: median %.1f ms, p95 %.1f ms\n", 250,
                f.live.tickToSendMedianMs, f.live.tickToSendP95Ms);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this attribute when the application object is built, so it must be set first;
    // otherwise globalShareContext() below is null.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // An argument that matches no option is read as the number of seconds. atoi gives 0 for text,
    // and values below 5 are raised to 5.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--threads" && i + 1 < argc)
            opts.threads = std::max(1, atoi(argv[++i]));
        else if (a == "--sliced")
            opts.sliced = true;
        else if (a == "--no-ffmpeg")
            opts.ffmpeg = false;
        else if (a == "--live")
            opts.live = true;
        else
            opts.seconds = std::max(5, atoi(argv[i]));
    }
    const int seconds = opts.seconds;
    QLoggingCategory::setFilterRules("default.debug=false\ndefault.info=false");
    // Without this, a write to an ffmpeg that has ended would kill the whole process instead of
    // returning an error to FfmpegPipe::run().
    signal(SIGPIPE, SIG_IGN);
    if (!QOpenGLContext::globalShareContext()) {
        std::fprintf(stderr, "no shared OpenGL context (is DISPLAY set?)\n");
        return 1;
    }

    installEngineParts();
    // Placed after installEngineParts so that this factory is the one in force when the stream
    // starts. The lambda also keeps the pointer that main needs for the report.
    if (!opts.live)
        EngineFactory::makeLiveSession = []() -> ILiveSession* { return session = new TeeSession(); };
    PatternCaptureInputs::install();
    Manager engine;
    global_manager = &engine;
    engine.start(kWidth, kHeight);
    MainScene* mix = engine.getMainScene();
    std::atomic<int> composed{0};
    // The direct connection counts on the thread that draws, without waiting for main's event
    // loop, which is why the counter is atomic.
    QObject::connect(mix, &MainScene::afterDraw, mix, [&](quint32) { composed++; }, Qt::DirectConnection);
    mix->setBackground(QString());
    const QString schemas = QCoreApplication::applicationDirPath() + "/../Resources/SCENES/";
    mix->refreshLogo(schemas + "D_three_columns_example.png", "top-right", 15);
    mix->waitForLayerPictures(30000); // decoded on the layers' own thread: measured with them in place
    Scene* scene = mix->addScene(schemas + "D_three_columns.png");
    // The loop below indexes the slots by camera number, so the count must match first.
    if (scene->sceneSlots.size() != kCameras) {
        std::fprintf(stderr, "the three-column scene has %d slots\n", int(scene->sceneSlots.size()));
        return 1;
    }
    QList<AVSource*> cameras;
    for (int i = 0; i < kCameras; ++i) {
        const QString name = PatternCaptureInputs::cameraName(i + 1, 1280, 720);
        scene->sceneSlots[i]->insertSource("CAM", name, QVariant());
        cameras << qobject_cast<AVSource*>(engine.findSource(name));
    }
    mix->setActiveScene(scene);
    engine.setCommonOpenGLContext(QOpenGLContext::globalShareContext());

    // Fifty composed pictures are two seconds at 25 fps. Waiting for them and for 25 frames from
    // each camera keeps start-up cost out of the measurement. A camera that wasn't found is null
    // and counts as not ready.
    spinUntil(
        [&] {
            for (AVSource* c : cameras)
                if (!c || !c->cameraGrabber() || c->cameraGrabber()->framesArrived() < 25)
                    return false;
            return composed >= 50;
        },
        60000);
    if (composed < 50) {
        std::fprintf(stderr, "the compositor or the cameras did not start\n");
        return 1;
    }

    if (opts.live) {
        const int rc = runLive(engine, seconds);
        // The clocks stop before the sources they read are deleted, and global_manager is cleared
        // before engine is destroyed.
        engine.stop();
        for (SceneSlot* slot : scene->sceneSlots)
            slot->deleteSource();
        PatternCaptureInputs::remove();
        global_manager = nullptr;
        return rc;
    }

    // Port 0 is never connected to, because TeeSession ignores the address. When this returns, the
    // session exists and both encoders run.
    if (!engine.startRTMPAir(false, "127.0.0.1", 0, "live", "bench", kWidth, kHeight, kKbps, 128)) {
        std::fprintf(stderr, "the encoders did not start\n");
        return 1;
    }
    const Cpu begin = Cpu::now(session->ffmpeg.pid);
    QElapsedTimer wall;
    wall.start();
    spinUntil([] { return false; }, seconds * 1000);
    // Taken before anything is stopped: threads and children that have ended can no longer be read
    // from /proc.
    const Cpu end = Cpu::now(session->ffmpeg.pid);
    int encoderThreads = 0, x264Threads = 0;
    threadCpu(kEncoderThreadName, &encoderThreads);
    threadCpu(kX264ThreadName, &x264Threads);
    // From here on this is the total of the encoder's own thread and x264's, as the note in the
    // report says.
    encoderThreads += x264Threads;
    const double wallSeconds = wall.nsecsElapsed() / 1e9;

    // Clocks first, so nothing feeds the encoders while they finish.
    engine.stop();
    for (SceneSlot* slot : scene->sceneSlots)
        slot->deleteSource();
    // Both encoders must be finished before their results are read: the packet callback still
    // changes x264, holds and bytes until then, and ffmpeg.mkv is complete only when ffmpeg has
    // exited.
    session->encoder.finish();
    const bool ffmpegOk = session->ffmpeg.finish();

    QProcess probe;
    // ffprobe prints the size of each video packet on its own line, so the lines count the encoded
    // pictures and their sum leaves the container's overhead out.
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of", "csv=p=0",
                            session->dir.filePath("ffmpeg.mkv")});
    probe.waitForFinished(60000);
    unsigned long long ffPackets = 0, ffBytes = 0;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) {
            ++ffPackets;
            ffBytes += line.trimmed().toULongLong();
        }
    const QByteArray ffOptions = x264Options(readAll(session->dir.filePath("ffmpeg.mkv")).left(1 << 20));

    const unsigned long long pictures = session->pictures;
    // The last picture lasts 40 ms as well: 1500 pictures with ticks from 0 to 59960 span 59.96 s,
    // and 0.04 s makes it 60. The tick count below adds 1 for the same reason: 59960 / 40 + 1 =
    // 1500.
    const double stream = double(session->lastTick - session->firstTick) / 1000.0 + 0.04;
    const unsigned long long ticks = (session->lastTick - session->firstTick) / 40 + 1;
    const double encCpu = end.encoder - begin.encoder, pipeCpu = end.pipe - begin.pipe;
    const double ffCpu = end.ffmpeg - begin.ffmpeg;
    // What remains is the compositor, the cameras, the clocks and all else in the process.
    const double restCpu = (end.process - begin.process) - encCpu - pipeCpu;
    const QByteArray loadavg = readAll("/proc/loadavg").left(14);

    std::printf("live encode %dx%d at 25 fps, %d kbit/s CBR, %.1f s of stream (%.1f s wall) on the engine's clocks\n",
                kWidth, kHeight, kKbps, stream, wallSeconds);
    std::printf("programme: %d test-pattern cameras 1280x720 (lavfi testsrc2 through the capture grabber) in a "
                "three-slot scene, built-in background, logo; no network (encoders only)\n", kCameras);
    std::printf("machine: %ld cores, load average %s, LP_NUM_THREADS=%s\n", sysconf(_SC_NPROCESSORS_ONLN),
                loadavg.constData(), qEnvironmentVariableIsSet("LP_NUM_THREADS") ? qgetenv("LP_NUM_THREADS").constData()
                                                                                 : "unset");
    // The min() keeps the unsigned difference from wrapping: 1500 ticks and 1501 pictures give 0
    // dropped, not a huge number.
    std::printf("compositor: %llu ticks, %llu live pictures, ticks dropped by the video clock: %llu; "
                "CPU s per stream s (process without the encoder and pipe threads) %.2f\n",
                ticks, pictures, ticks - std::min(ticks, pictures), restCpu / stream);
    std::printf("%-28s %-22s %s\n", "", session->encoder.isHardware() ? "Encoder264 (h264_vaapi)" : "Encoder264 (libx264)",
                "ffmpeg -c:v libx264 (pipe)");
    std::printf("%-28s %-22llu %llu\n", "pictures handed in", pictures, session->ffmpeg.handed);
    std::printf("%-28s %-22llu %llu\n", "pictures encoded", session->encoder.encodedFrames(), ffPackets);
    std::printf("%-28s %-22llu %llu\n", "pictures dropped (queue)", session->encoder.droppedFrames(),
                session->ffmpeg.dropped);
    // A value of 1.00 means one core fully busy: 90 s of CPU over 60 s of stream print as 1.50.
    std::printf("%-28s %-22.2f %.2f (+ %.2f writing the pipe)\n", "CPU s per stream s", encCpu / stream,
                ffCpu / stream, pipeCpu / stream);
    {
        std::lock_guard<std::mutex> l(session->holdLock);
        std::printf("%-28s %.0f / %.0f / %.0f ms over %zu pictures (x264 %s threads: %s)\n",
                    "encoder hold median/p95/max", percentile(session->holds, 0.5),
                    percentile(session->holds, 0.95), percentile(session->holds, 1.0), session->holds.size(),
                    opts.sliced ? "sliced" : "frame", opts.threads > 0 ? QByteArray::number(opts.threads).constData()
                                                                       : "default");
    }
    // Counted in units of 1000 bits, while startAir scales by 1024, so ffmpeg's target of 4000
    // appears here as about 4096.
    std::printf("%-28s %-22.0f %.0f\n", "video kbit/s", double(session->bytes) * 8 / 1000 / stream,
                double(ffBytes) * 8 / 1000 / stream);
    std::printf("notes: the first two pictures never reach Encoder264 (its time stamps); its CPU is that of its "
                "%d threads (its own and x264's); ffmpeg %s\n",
                encoderThreads, ffmpegOk ? "ended cleanly" : "did not end cleanly");
    std::printf("x264 options, Encoder264: %s\n", session->x264.constData());
    std::printf("x264 options, ffmpeg:     %s\n", ffOptions.constData());
    // Compares the two texts exactly. The CPU figures above compare like with like only when both
    // encoders ran with the same options.
    std::printf("x264 options %s\n", session->x264 == ffOptions ? "identical" : "differ");
    PatternCaptureInputs::remove();
    global_manager = nullptr;
    return 0;
}
