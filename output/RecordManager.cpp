/*
 * Turns pictures and PCM sound pushed in by the workers into one movie. startRec checks size and
 * path, then open sets up the encoders and the two streams and resets the clock. The first picture
 * accepted sets originTick, and sound is turned away until that picture has gone to the encoder.
 * Video packets reach the writer through the encoder's callback, sound through pending and
 * encodeAudio. Stopping, restarting and destroying all go through finishRecording, which drains
 * both encoders before the writer closes the movie.
 */
#include "output/RecordManager.h"

#include <QByteArray>
#include <QDebug>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
struct ParametersFree
{
    // FFmpeg takes the address of the pointer so that it can null it; here that is only the local
    // copy, as unique_ptr clears its own.
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
}

RecordManager::RecordManager()
{
    // encodeAudio passes this buffer to the encoder without a size, so it must have the full
    // packet capacity before any sound comes in.
    packetBytes.resize(AACEnc::kPacketCapacity);
}

RecordManager::~RecordManager()
{
    // Both locks are taken in the same order as in startRec and stopRec, video first; another
    // order could deadlock.
    std::lock_guard<std::mutex> v(videoLock);
    std::lock_guard<std::mutex> a(audioLock);
    finishRecording();
}

// The caller owns the new object. The cast comes before the pointer turns into void*, so the
// caller can cast it straight back to IRecordManager*.
void getIRecordManager(void** out)
{
    *out = static_cast<IRecordManager*>(new RecordManager());
}

void RecordManager::init(void (*fn)(char*))
{
    logFn = fn;
    log("INIT RECORD MANAGER (v.127)");
}

void RecordManager::log(const char* format, ...)
{
    // A longer line is cut to 1023 characters by vsnprintf, which still ends it with a zero.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (logFn)
        logFn(text);
    else
        qDebug().noquote() << text;
}

double RecordManager::now()
{
    using namespace std::chrono;
    // The steady clock never steps back when the system time is changed, so differences between
    // two calls hold.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool RecordManager::isRecordableSize(int w, int h)
{
    return w >= 2 && h >= 2 && w <= kMaxSide && h <= kMaxSide && w % 2 == 0 && h % 2 == 0;
}

// A null url is read as an empty one and fails as "not a file URL". A size that is refused still
// ends the recording that was running.
bool RecordManager::startRec(char* url, int w, int h, int videoKbps, int audioKbps)
{
    std::lock_guard<std::mutex> v(videoLock);
    std::lock_guard<std::mutex> a(audioLock);
    // A recording still running is finished, not given up half written.
    finishRecording();
    if (!isRecordableSize(w, h)) {
        log("START REC FAILED");
        log("REC: cannot record at %dx%d: width and height must be even numbers from 2 to %d", w, h, kMaxSide);
        return false;
    }

    const QUrl parsed(QString::fromLocal8Bit(url ? url : ""));
    const QString path = parsed.isLocalFile() ? parsed.toLocalFile() : QString();
    writer.reset(new MovieWriter([this](const QString& line) { log("%s", line.toLocal8Bit().constData()); }));
    if (path.isEmpty() || !writer->create(path)) {
        log("START REC FAILED");
        log("REC: %s", path.isEmpty() ? "not a file URL" : writer->error().toLocal8Bit().constData());
        writer.reset();
        return false;
    }
    log("START REC SUCCESS");
    if (!open(path, w, h, videoKbps, audioKbps)) {
        log("REC: failed start writing");
        // The encoders stop before the writer goes, because the video callback made in open holds
        // a plain pointer to it.
        video.stop();
        audio.stop();
        writer->abandon();
        writer.reset();
        return false;
    }
    log("REC: start writing");
    return true;
}

// Runs with both locks held and writer already set. After a false return startRec does the
// clearing up, so this may leave at any step with an encoder open.
bool RecordManager::open(const QString& path, int pictureWidth, int pictureHeight, int videoKbps, int audioKbps)
{
    MovieWriter* w = writer.get();
    auto toWriter = [this, w](AVPacket* packet) {
        // The muxer would otherwise guess the length of a fragment's last picture.
        if (packet->duration <= 0)
            packet->duration = kFrameMs;
        if (!w->write(videoStream, packet))
            log("WARN (Rec): video input is not ready for media data");
    };
    if (!video.InitEncoderForFile(pictureWidth, pictureHeight, int64_t(videoKbps) * 1000, toWriter)) {
        log("REC: no video encoder (%s)", video.errorText().toLocal8Bit().constData());
        return false;
    }
    log("REC: hardware encoding - %s", video.isHardware() ? "TRUE" : "FALSE");
    if (!audio.init(2, audioKbps * 1000)) {
        log("REC: no audio encoder");
        return false;
    }
    std::unique_ptr<AVCodecParameters, ParametersFree> par(avcodec_parameters_alloc());
    // Video stamps count milliseconds and audio stamps count sample frames, so the pts values set
    // elsewhere here need no conversion. If par could not be allocated, both indexes become -1 and
    // the check below fails.
    videoStream = par && video.copyParameters(par.get()) ? w->addStream(par.get(), AVRational{1, 1000}) : -1;
    audioStream = par && audio.copyParameters(par.get()) ? w->addStream(par.get(), AVRational{1, kSampleRate}) : -1;
    if (videoStream < 0 || audioStream < 0) {
        log("REC: no movie streams");
        return false;
    }
    if (!w->start()) {
        log("REC: %s", w->error().toLocal8Bit().constData());
        return false;
    }
    if (w->fileName() != path)
        log("REC: %s exists, recording to %s", path.toLocal8Bit().constData(),
            w->fileName().toLocal8Bit().constData());

    // Back to the state before any picture: the next one accepted sets the clock, and audioStart
    // at -1 says that no sound has been placed yet.
    startTime = 0;
    originTick = -1;
    firstPictureDelay = 0;
    waitingForVideo = true;
    lastVideoMs = -1;
    width = pictureWidth;
    height = pictureHeight;
    sizeWarned = false;
    pending.clear();
    audioStart = -1;
    audioFrames = 0;
    audioPackets = 0;
    return true;
}

void RecordManager::stopRec()
{
    log("STOP REC");
    std::lock_guard<std::mutex> v(videoLock);
    std::lock_guard<std::mutex> a(audioLock);
    finishRecording();
}

// The caller holds both locks. Without a writer it does nothing, so a second stop is harmless.
void RecordManager::finishRecording()
{
    if (!writer)
        return;
    // Pictures still in the encoder go into the movie before its end is written.
    video.finish();
    // Must come before audio.stop() and writer->finish(): it still encodes the rest of the sound
    // and writes the packets.
    flushAudio();
    audio.stop();
    if (!writer->finish())
        log("REC: movie not finished (%s)", writer->error().toLocal8Bit().constData());
    writer.reset();
    // With no picture awaited and startTime at 0, sendAudioBuffer turns sound away before it tries
    // the lock.
    waitingForVideo = false;
    startTime = 0;
}

void RecordManager::sendVideoBuffer(PixelBuffer* buffer, unsigned long long tick, unsigned long long)
{
    // Only tries the lock, so the video worker is not held up while a recording starts or
    // finishes; the picture is dropped instead.
    std::unique_lock<std::mutex> l(videoLock, std::try_to_lock);
    if (!l.owns_lock() || !writer || !buffer) {
        log("WARN (Rec): video input is not ready for media data");
        return;
    }
    // A picture of another size (from a frame composed for the recording
    // before) cannot go into this movie, nor start its clock.
    if (buffer->width() != width || buffer->height() != height) {
        if (!sizeWarned)
            log("WARN (Rec): %dx%d picture dropped, recording at %dx%d", buffer->width(), buffer->height(), width,
                height);
        sizeWarned = true;
        return;
    }
    const double t = now();
    // Set once per recording and atomic, because sendAudioBuffer reads it without holding
    // videoLock.
    if (originTick < 0)
        originTick = static_cast<long long>(tick);
    if (startTime == 0)
        startTime = t;
    // Returning here leaves waitingForVideo as it is, so if the encoder has failed before the
    // first picture no sound is taken either.
    if (!video.errorText().isEmpty()) {
        log("WARN (Rec): video input is not ready for media data");
        return;
    }
    // The muxer refuses two pictures at the same time stamp.
    const int64_t ms = std::max(int64_t(tick) - int64_t(originTick), lastVideoMs + 1);
    const unsigned long long dropped = video.droppedFrames();
    video.encodeAt(buffer, ms, tick);
    // Kept even when the encoder drops the picture, so stamps keep rising. With the origin at
    // 1000, ticks 1000, 1040 and 1040 give 0, 40 and 41.
    lastVideoMs = ms;
    if (video.droppedFrames() != dropped)
        log("WARN (Rec): video input is not ready for media data");
    // Only now may sound come in, as the origin is set and the first picture has been passed on.
    if (waitingForVideo) {
        firstPictureDelay = now() - startTime;
        log("diff: %lf (ignored)", firstPictureDelay);
        waitingForVideo = false;
    }
}

EncoderCounts RecordManager::recordFigures()
{
    EncoderCounts counts;
    counts.encoded = video.encodedFrames();
    counts.dropped = video.droppedFrames();
    return counts;
}

void RecordManager::sendAudioBuffer(char* pcm, int bytes, unsigned long long tick, unsigned long long)
{
    // Read once, so that the checks and the clock below work with the same origin.
    const long long origin = originTick;
    if (waitingForVideo || startTime == 0 || origin < 0 || !pcm || bytes <= 0)
        return;
    if (static_cast<long long>(tick) < origin)
        return; // sound from before the movie's first picture
    std::unique_lock<std::mutex> l(audioLock, std::try_to_lock);
    if (!l.owns_lock() || !writer) {
        log("WARN (REC): Audio input is not ready for media data");
        return;
    }
    // Milliseconds become sample frames: a chunk 20 ms after the origin is at 882. As the first
    // sound it is moved up to 1024, which puts the priming packet at 0.
    const int64_t clock = (int64_t(tick) - origin) * kSampleRate / 1000;
    if (audioStart < 0) {
        // The encoder's first packet is its priming, 1024 samples ahead of the
        // sound it leads; it never goes before the first picture.
        audioStart = std::max<int64_t>(clock, AACEnc::kFramesPerPacket);
    } else {
        // Sound in a movie has no gaps: lost ticks become silence, and sound
        // that runs ahead of the clock is dropped, so it stays with the pictures.
        const int64_t behind = clock - (audioStart + audioFrames);
        // Up to 2646 frames either way is taken as jitter. With audioStart 1024 and 8820 frames
        // in, a chunk at 400 ms has clock 17640, so 7796 frames are missing: seven full blocks of
        // silence and one of 628.
        if (behind > kResyncFrames) {
            log("REC: %lld audio frames missing, filled with silence", static_cast<long long>(behind));
            const std::vector<char> silence(size_t(kBytesPerFrame) * AACEnc::kFramesPerPacket, 0);
            for (int64_t left = behind; left > 0; left -= AACEnc::kFramesPerPacket)
                encodeAudio(silence.data(), int(std::min<int64_t>(left, AACEnc::kFramesPerPacket)) * kBytesPerFrame);
        } else if (-behind > kResyncFrames) {
            // The whole chunk is dropped and audioFrames stays put, so the clock catches up with
            // the sound.
            log("WARN (REC): Audio input is not ready for media data");
            return;
        }
    }
    // Bytes past the last whole stereo frame are cut off; kept in pending, they would shift every
    // later sample.
    encodeAudio(pcm, bytes - bytes % kBytesPerFrame);
}

// Call with audioLock held and audioStart set. audioFrames counts what was taken in, not what was
// encoded, since the drift check compares it with the clock.
void RecordManager::encodeAudio(const char* pcm, int bytes)
{
    audioFrames += bytes / kBytesPerFrame;
    pending.insert(pending.end(), pcm, pcm + bytes);
    const size_t packetPcm = size_t(AACEnc::kFramesPerPacket) * kBytesPerFrame;
    size_t used = 0;
    // Takes whole packets of 4096 bytes and leaves the rest: 7056 bytes give one packet and 2960
    // stay for the next call.
    for (; pending.size() - used >= packetPcm; used += packetPcm) {
        const int n = audio.encode(pending.data() + used, AACEnc::kFramesPerPacket, packetBytes.data());
        if (n <= 0)
            continue;
        AVPacketPtr p(av_packet_alloc());
        if (!p || av_new_packet(p.get(), n) < 0) {
            log("WARN (REC): append audio frame failed");
            continue;
        }
        memcpy(p->data, packetBytes.data(), size_t(n));
        // The first packet lies one packet before audioStart, so with audioStart 1024 the stamps
        // run 0, 1024, 2048. Sound is not reordered, hence pts equals dts.
        p->pts = p->dts = audioStart + (audioPackets - 1) * AACEnc::kFramesPerPacket;
        p->duration = AACEnc::kFramesPerPacket;
        // Counted before the write, so a packet the writer refuses leaves a gap and does not pull
        // later sound forward.
        ++audioPackets;
        if (!writer->write(audioStream, p.get()))
            log("WARN (REC): Audio input is not ready for media data");
    }
    pending.erase(pending.begin(), pending.begin() + long(used));
}

void RecordManager::flushAudio()
{
    // No sound was ever placed, so there is no start to stamp packets from.
    if (audioStart < 0)
        return;
    // Sound short of a whole packet and the two packets' worth the encoder
    // holds would otherwise be missing from the end of the movie.
    audio.flush(pending.data(), int(pending.size()) / kBytesPerFrame, [this](AVPacket* p) {
        // Carries on the numbering of encodeAudio, so the last packets follow on without a break.
        p->pts = p->dts = audioStart + (audioPackets - 1) * AACEnc::kFramesPerPacket;
        ++audioPackets;
        if (!writer->write(audioStream, p))
            log("WARN (REC): Audio input is not ready for media data");
    });
    pending.clear();
}
