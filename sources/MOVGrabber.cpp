#include "sources/MOVGrabber.h"
#include "sources/AVSource.h"
#include "sources/AudioFormat.h"

#include <QDebug>
#include <pthread.h>

namespace {
// Pictures decoded ahead of the clock.
constexpr size_t kAhead = 3;
// A frame counts as due this close before its time (clock and stamps are
// both rounded).
constexpr double kDueSlack = 0.002;
// Some files decode into frames shorter than a mix tick; one read takes at
// least this much so the ring keeps up.
constexpr size_t kMinReadBytes = 1024 * AudioFormat::kBytesPerFrame;
}

MOVGrabber::MOVGrabber() = default;

MOVGrabber::~MOVGrabber()
{
    halt();
}

void MOVGrabber::init(AVSource* parent)
{
    qDebug() << "MOV GRABBER INIT";
    m_parent = parent;
    hasVideo = hasAudio = false;
}

bool MOVGrabber::start(const QString& path)
{
    QString videoWhy;
    QString audioWhy;
    hasVideo = video.open(QString(), path, {}, true, false, &videoWhy);
    {
        QMutexLocker lock(&audioLock);
        hasAudio = audio.open(QString(), path, {}, false, true, &audioWhy);
        if (hasAudio) {
            staging.reset(new AudioStaging(AudioStaging::intoSource(m_parent)));
            audioReading = true;
            qDebug() << "ASSERT READED START";
        }
    }
    if (!hasVideo && !hasAudio) {
        qDebug() << "AVPlayer Failed";
        qDebug().noquote() << "MOVIE OPEN FAILED:" << videoWhy << "/" << audioWhy;
        return false;
    }
    m_need_wait_video = bool(hasVideo);
    duration = hasVideo ? video.durationSeconds() : audio.durationSeconds();
    qDebug() << "AVPlayer Ready to Play " << duration;
    stopping = false;
    worker = std::thread(&MOVGrabber::run, this);
    return true;
}

void MOVGrabber::halt()
{
    {
        std::lock_guard<std::mutex> lock(queueLock);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

void MOVGrabber::stop()
{
    qDebug() << "player stop";
    pause();
    {
        QMutexLocker lock(&audioLock);
        audioReading = false;
    }
    halt();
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
    {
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
    if (playing) {
        qDebug() << "player to pause";
        pause();
        return false;
    }
    qDebug() << "player to play";
    play();
    return true;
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

// ---- picture ----------------------------------------------------------------

bool MOVGrabber::decodePicture(AVFrame* frame, Picture* out)
{
    for (;;) {
        bool isVideo = false;
        QString why;
        const MediaDecoder::Result r = video.next(frame, &isVideo, &why);
        if (r != MediaDecoder::Result::Frame) {
            if (r == MediaDecoder::Result::Error)
                qDebug().noquote() << "MOVIE READ FAILED:" << why;
            return false;
        }
        if (!isVideo) {
            av_frame_unref(frame);
            continue;
        }
        out->seconds = video.videoSeconds(frame);
        const bool ok = converter.convert(frame, FrameConverter::kBGRA, out->pixels, &out->width, &out->height);
        av_frame_unref(frame);
        if (ok)
            return true;
    }
}

void MOVGrabber::run()
{
    pthread_setname_np(pthread_self(), "zv-movie");
    AVFramePtr frame(av_frame_alloc());
    std::unique_lock<std::mutex> lock(queueLock);
    while (!stopping) {
        if (rewindAsked) {
            rewindAsked = false;
            for (Picture& p : queue)
                spare.push_back(std::move(p.pixels));
            queue.clear();
            videoEnded = false;
            lock.unlock();
            if (hasVideo)
                video.rewind();
            lock.lock();
            continue;
        }
        if (hasVideo && !videoEnded && queue.size() < kAhead) {
            Picture picture;
            if (!spare.empty()) {
                picture.pixels = std::move(spare.back());
                spare.pop_back();
            }
            lock.unlock();
            const bool got = decodePicture(frame.get(), &picture);
            lock.lock();
            if (rewindAsked)
                continue;
            if (got) {
                videoEnd = picture.seconds + video.videoFrameSeconds();
                queue.push_back(std::move(picture));
            } else {
                videoEnded = true;
            }
            continue;
        }
        // The end of the item: the picture is used up (or there is none) and
        // the clock has passed the file's length. The player stops there.
        const double end = duration > 0 ? duration : videoEnd;
        if (!finishSent && playing && (!hasVideo || videoEnded) && end > 0 && position() >= end) {
            finishSent = true;
            lock.unlock();
            pause();
            qDebug() << "PLAYER ITEM FINISHED ";
            if (onFinished)
                onFinished();
            lock.lock();
            continue;
        }
        wake.wait_for(lock, std::chrono::milliseconds(10));
    }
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
        while (!queue.empty() && queue.front().seconds <= now + kDueSlack) {
            if (have)
                spare.push_back(std::move(due.pixels));
            due = std::move(queue.front());
            queue.pop_front();
            have = true;
        }
    }
    if (!have)
        return false;
    wake.notify_all();
    m_need_wait_video = false;
    if (m_parent)
        m_parent->pushVideoData(FrameConverter::kBGRA, true, reinterpret_cast<char*>(due.pixels.data()), due.width,
                                due.height, int(due.pixels.size()));
    *w = due.width;
    *h = due.height;
    std::lock_guard<std::mutex> lock(queueLock);
    spare.push_back(std::move(due.pixels));
    return true;
}

// ---- sound ------------------------------------------------------------------

void MOVGrabber::beforeAudioMix()
{
    if (m_need_wait_video) {
        qDebug() << "wait video..";
        return;
    }
    if (!playing)
        return;
    QMutexLocker lock(&audioLock);
    if (!audioReading || !staging)
        return;
    sound.clear();
    bool read = false;
    while (sound.size() < kMinReadBytes) {
        bool isVideo = false;
        QString why;
        if (audio.next(audioFrame.get(), &isVideo, &why) != MediaDecoder::Result::Frame)
            break;
        read = true;
        if (!isVideo)
            pcm.convert(audioFrame.get(), sound);
        av_frame_unref(audioFrame.get());
    }
    if (!read)
        return;
    if (sound.size() <= 9)
        qDebug() << "befroe audio mix" << sound.size();
    if (!sound.empty())
        staging->append(sound.data(), int(sound.size()));
}
