#include "sources/MOVGrabber.h"
#include "platform/FFmpegFileInput.h"
#include "sources/AVSource.h"
#include "sources/AudioFormat.h"

#include <QDebug>
#include <pthread.h>

namespace {
// Pictures decoded ahead of the clock (80 ms at 25 fps, besides those in
// the decoder's threads). Each is a decoded frame (3 MB at 1080p 4:2:0),
// or a BGRA picture (8 MB) for the few layouts the GPU does not take.
constexpr size_t kAhead = 2;

// Gives a frame back to the decoder's pool when the last holder lets go.
std::shared_ptr<const void> ownFrame(AVFrame* frame)
{
    AVFrame* owned = av_frame_alloc();
    if (!owned)
        return nullptr;
    av_frame_move_ref(owned, frame);
    return std::shared_ptr<const void>(owned, [](const void* p) {
        AVFrame* f = static_cast<AVFrame*>(const_cast<void*>(p));
        av_frame_free(&f);
    });
}
// A frame counts as due this close before its time (clock and stamps are
// both rounded).
constexpr double kDueSlack = 0.002;
// Sound goes into the ring in blocks of at least this much.
constexpr size_t kMinReadBytes = 1024 * AudioFormat::kBytesPerFrame;
// How long start() waits for the file to open, and stop() for the thread to
// end: a moment for the window, plenty for a local file.
constexpr auto kOpenWait = std::chrono::milliseconds(500);
constexpr auto kStopWait = std::chrono::milliseconds(250);
// The player looks at its clock and its ring this often when idle.
constexpr auto kIdleWait = std::chrono::milliseconds(10);
}

MOVGrabber::MOVGrabber() = default;

MOVGrabber::~MOVGrabber()
{
    requestStop();
    if (!worker.joinable())
        return;
    // The last owner may be the player's own thread, as it ends.
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join();
}

void MOVGrabber::init(AVSource* parent)
{
    qDebug() << "MOV GRABBER INIT";
    m_parent = parent;
    hasVideo = hasAudio = false;
}

bool MOVGrabber::start(const QString& path)
{
    filePath = path;
    stopRequested = false;
    // The thread keeps the player alive while it runs (null for a player not
    // owned by a shared_ptr, which then waits for its thread when deleted).
    worker = std::thread(&MOVGrabber::run, this, weak_from_this().lock());
    std::unique_lock<std::mutex> lock(stateLock);
    if (!stateChanged.wait_for(lock, kOpenWait, [this] { return state != State::Opening; }))
        qDebug().noquote() << "MOVIE STILL OPENING:" << path;
    return state != State::Failed;
}

void MOVGrabber::requestStop()
{
    stopRequested = true;
    {
        std::lock_guard<std::mutex> lock(queueLock);
    }
    wake.notify_all();
}

void MOVGrabber::stop()
{
    qDebug() << "player stop";
    pause();
    {
        std::lock_guard<std::mutex> lock(parentLock);
        detached = true;
    }
    requestStop();
    // A normal stop leaves nothing running; a thread stuck in a slow read
    // ends by itself later.
    std::unique_lock<std::mutex> lock(stateLock);
    stateChanged.wait_for(lock, kStopWait, [this] { return threadEnded || !worker.joinable(); });
}

void MOVGrabber::setState(State s)
{
    {
        std::lock_guard<std::mutex> lock(stateLock);
        state = s;
    }
    stateChanged.notify_all();
}

// ---- opening ----------------------------------------------------------------

void MOVGrabber::run(std::shared_ptr<MOVGrabber> self)
{
    pthread_setname_np(pthread_self(), "zv-movie");
    openFile();
    if (state == State::Ready)
        play_loop();
    {
        std::lock_guard<std::mutex> lock(stateLock);
        threadEnded = true;
    }
    stateChanged.notify_all();
    // `self` goes here; when it is the last owner, the player ends on this thread.
}

void MOVGrabber::openFile()
{
    QString why;
    std::unique_ptr<FFmpegFileInput> videoIn = FFmpegFileInput::open(filePath, &stopRequested, &why);
    if (!videoIn) {
        qDebug().noquote() << "MOVIE REFUSED:" << filePath << "(" + why + ")";
        qDebug() << "AVPlayer Failed";
        playing = false;
        setState(State::Failed);
        return;
    }
    QString videoWhy;
    QString audioWhy;
    const bool v = video.openFile(std::move(videoIn), true, false, &videoWhy);
    std::unique_ptr<FFmpegFileInput> audioIn = FFmpegFileInput::open(filePath, &stopRequested, &audioWhy);
    const bool a = audioIn && audio.openFile(std::move(audioIn), false, true, &audioWhy);
    if (stopRequested) {
        // Let go while opening: nobody waits for the outcome.
        setState(State::Failed);
        return;
    }
    if (!v && !a) {
        qDebug() << "AVPlayer Failed";
        qDebug().noquote() << "MOVIE OPEN FAILED:" << videoWhy << "/" << audioWhy;
        playing = false;
        setState(State::Failed);
        return;
    }
    if (v)
        converter.setRotation(video.videoRotation());
    if (a)
        qDebug() << "ASSERT READED START";
    duration = v ? video.durationSeconds() : audio.durationSeconds();
    m_need_wait_video = v;
    hasVideo = v;
    hasAudio = a;
    {
        // Playback asked for while the file opened starts now.
        std::lock_guard<std::mutex> lock(clockLock);
        clockSince = std::chrono::steady_clock::now();
    }
    {
        std::lock_guard<std::mutex> lock(parentLock);
        if (!detached && m_parent)
            m_parent->movieHasVideo = v;
    }
    qDebug() << "AVPlayer Ready to Play " << duration;
    setState(State::Ready);
}

// ---- clock ------------------------------------------------------------------

double MOVGrabber::position() const
{
    std::lock_guard<std::mutex> lock(clockLock);
    if (!playing)
        return clockBase;
    return clockBase + std::chrono::duration<double>(std::chrono::steady_clock::now() - clockSince).count();
}

void MOVGrabber::setPlaying(bool on)
{
    if (on && state == State::Failed)
        return;
    {
        // With the source's lock: once pause() returns, no more sound is
        // written.
        std::lock_guard<std::mutex> parent(parentLock);
        std::lock_guard<std::mutex> lock(clockLock);
        if (on == playing)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (on)
            clockSince = now;
        else
            clockBase += std::chrono::duration<double>(now - clockSince).count();
        playing = on;
    }
    wake.notify_all();
}

bool MOVGrabber::play_pause()
{
    if (isPlay()) {
        qDebug() << "player to pause";
        pause();
        return false;
    }
    qDebug() << "player to play";
    play();
    return isPlay();
}

void MOVGrabber::play()
{
    setPlaying(true);
}

void MOVGrabber::pause()
{
    setPlaying(false);
}

void MOVGrabber::seekVideoToZero()
{
    {
        std::lock_guard<std::mutex> lock(clockLock);
        clockBase = 0;
        clockSince = std::chrono::steady_clock::now();
    }
    {
        std::lock_guard<std::mutex> lock(queueLock);
        rewindAsked = true;
        finishSent = false;
    }
    wake.notify_all();
}

void MOVGrabber::seekToZero()
{
    {
        // Under the source's lock: a write of the old sound under way ends
        // before this returns, and later ones are refused.
        std::lock_guard<std::mutex> parent(parentLock);
        soundRewind = hasAudio.load();
    }
    {
        std::lock_guard<std::mutex> lock(clockLock);
        clockBase = 0;
        clockSince = std::chrono::steady_clock::now();
    }
    {
        // With the rewind under the queue's lock: a picture of the old loop
        // drawn meanwhile cannot let the new sound start.
        std::lock_guard<std::mutex> lock(queueLock);
        m_need_wait_video = hasVideo.load();
        rewindAsked = true;
        finishSent = false;
    }
    wake.notify_all();
}

// ---- the player thread ------------------------------------------------------

void MOVGrabber::play_loop()
{
    AVFramePtr frame(av_frame_alloc());
    std::unique_lock<std::mutex> lock(queueLock);
    while (!stopRequested) {
        if (rewindAsked) {
            rewindAsked = false;
            for (Picture& p : queue)
                keepSpare(std::move(p.pixels));
            queue.clear();
            videoEnded = false;
            lock.unlock();
            if (hasVideo)
                video.rewind();
            if (soundRewind) {
                audio.rewind();
                pcm.reset();
                sound.clear();
                audioEnded = false;
                soundRewind = false;
            }
            lock.lock();
            continue;
        }
        // One picture and one piece of sound per round, so neither starves
        // the other when decoding is slow.
        bool worked = false;
        if (hasVideo && !videoEnded && queue.size() < kAhead) {
            worked = true;
            Picture picture;
            if (!spare.empty()) {
                picture.pixels = std::move(spare.back());
                spare.pop_back();
            }
            lock.unlock();
            const bool got = decodePicture(frame.get(), &picture);
            lock.lock();
            if (got && !rewindAsked) {
                videoEnd = picture.seconds + video.videoFrameSeconds();
                queue.push_back(std::move(picture));
            } else {
                // The memory is kept for the next picture, loop after loop.
                keepSpare(std::move(picture.pixels));
                if (!got && !rewindAsked)
                    videoEnded = true;
            }
            if (rewindAsked)
                continue;
        }
        lock.unlock();
        if (soundWanted()) {
            worked = true;
            readSound();
        }
        lock.lock();
        if (worked)
            continue;
        // The end of the item: the picture is used up (or there is none) and
        // the clock has passed the file's length. The player stops there.
        const double end = duration > 0 ? duration : videoEnd;
        if (!finishSent && playing && (!hasVideo || videoEnded) && end > 0 && position() >= end) {
            finishSent = true;
            lock.unlock();
            pause();
            qDebug() << "PLAYER ITEM FINISHED ";
            {
                std::lock_guard<std::mutex> parent(parentLock);
                if (!detached && onFinished)
                    onFinished();
            }
            lock.lock();
            continue;
        }
        wake.wait_for(lock, kIdleWait);
    }
}

bool MOVGrabber::decodePicture(AVFrame* frame, Picture* out)
{
    for (;;) {
        bool isVideo = false;
        QString why;
        const MediaDecoder::Result r = video.next(frame, &isVideo, &why);
        if (r != MediaDecoder::Result::Frame) {
            if (r == MediaDecoder::Result::Error && !stopRequested)
                qDebug().noquote() << "MOVIE READ FAILED:" << why;
            return false;
        }
        if (!isVideo) {
            av_frame_unref(frame);
            continue;
        }
        out->seconds = video.videoSeconds(frame);
        // Handed on as decoded: no conversion and no copy on the CPU.
        if (converter.planesOf(frame, &out->planes)) {
            out->width = out->planes.width;
            out->height = out->planes.height;
            out->planes.owner = ownFrame(frame);
            if (out->planes.owner)
                return true;
        }
        out->planes = VideoPlanes();
        const bool ok = converter.convert(frame, FrameConverter::kBGRA, out->pixels, &out->width, &out->height);
        av_frame_unref(frame);
        if (ok)
            return true;
    }
}

void MOVGrabber::keepSpare(std::vector<uint8_t>&& pixels)
{
    if (pixels.capacity() > 0)
        spare.push_back(std::move(pixels));
}

bool MOVGrabber::drawTexture(int* w, int* h)
{
    *w = 0;
    *h = 0;
    if (!hasVideo)
        return false;
    const double now = position();
    Picture due;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(queueLock);
        // Pictures queued before a rewind are of the old position.
        while (!rewindAsked && !queue.empty() && queue.front().seconds <= now + kDueSlack) {
            if (have)
                keepSpare(std::move(due.pixels));
            due = std::move(queue.front());
            queue.pop_front();
            have = true;
        }
        if (have)
            m_need_wait_video = false;
    }
    if (!have)
        return false;
    wake.notify_all();
    *w = due.width;
    *h = due.height;
    if (due.planes.owner) {
        if (m_parent)
            m_parent->pushVideoPlanes(std::move(due.planes));
        return true;
    }
    if (m_parent)
        m_parent->pushVideoData(FrameConverter::kBGRA, true, reinterpret_cast<char*>(due.pixels.data()), due.width,
                                due.height, int(due.pixels.size()));
    std::lock_guard<std::mutex> lock(queueLock);
    keepSpare(std::move(due.pixels));
    return true;
}

// ---- sound ------------------------------------------------------------------

bool MOVGrabber::soundWanted()
{
    if (!hasAudio || !playing || soundRewind)
        return false;
    if (m_need_wait_video) {
        // Said once, not at every look.
        if (!waitLogged) {
            waitLogged = true;
            qDebug() << "wait video..";
        }
        return false;
    }
    if (audioEnded && sound.empty())
        return false;
    std::lock_guard<std::mutex> lock(parentLock);
    return !detached && m_parent && m_parent->availableAudioFrames() < kAheadFrames;
}

void MOVGrabber::readSound()
{
    while (!audioEnded && sound.size() < kMinReadBytes) {
        bool isVideo = false;
        QString why;
        const MediaDecoder::Result r = audio.next(audioFrame.get(), &isVideo, &why);
        if (r != MediaDecoder::Result::Frame) {
            if (r == MediaDecoder::Result::Error && !stopRequested)
                qDebug().noquote() << "MOVIE READ FAILED:" << why;
            audioEnded = true;
            break;
        }
        if (!isVideo)
            pcm.convert(audioFrame.get(), sound);
        av_frame_unref(audioFrame.get());
    }
    writeSound();
}

void MOVGrabber::writeSound()
{
    if (sound.empty())
        return;
    std::lock_guard<std::mutex> lock(parentLock);
    // Paused meanwhile: the block waits here for the resume. Sound from
    // before a move to the start is dropped by the player thread.
    if (detached || !playing || !m_parent || soundRewind)
        return;
    if (sound.size() <= 9)
        qDebug() << "befroe audio mix" << sound.size();
    m_parent->setAudioBuffer(sound.data(), int(sound.size()));
    sound.clear();
}
