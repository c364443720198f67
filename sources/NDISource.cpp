/*
 * Receives one NDI source and turns its frames into the picture and sound buffers that the base
 * classes use. The constructor starts a receiver thread, which calls handleVideo and handleAudio;
 * both check a frame's declared format and sizes before copying. The picture changes under
 * bufferLock, and the waiting flag holds draw back until a first good frame is in. Sound becomes
 * 16-bit stereo and reaches setAudioBuffer directly or through the resampler, depending on its
 * rate. The static listing functions work apart from any instance.
 */
#include "sources/NDISource.h"
#include "platform/NDIRuntime.h"
#include "sources/NDISourceThread.h"
#include "sources/SourceNames.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>

namespace {

// Sizes of the sound conversion target: 20,000 stereo frames to start with.
constexpr size_t kTargetValues = 40000;

} // namespace

NDISource::NDISource(QString address, QObject* parent, std::shared_ptr<const NDIRuntime> runtime)
    : AVSource("NDI", QString(), parent), ndi(runtime ? std::move(runtime) : NDIRuntime::shared())
{
    resampler.init();
    targetData.resize(kTargetValues);
    target.sampleRate = 44100;
    target.channels = 2;
    target.referenceLevel = 20;
    target.data = targetData.data();
    thread.reset(new NDISourceThread);
    // Comes last: handleAudio may run on the new thread at once and needs the resampler and target
    // set up.
    thread->startCapture(address, this);
}

NDISource::~NDISource()
{
    // The receiver writes into this object: it ends first.
    thread->requestInterruption();
    // No time limit here, unlike in shutdown: no handler may still be running when the members are
    // destroyed.
    thread->wait();
}

void NDISource::enumerateDevices(QStringList& list)
{
    enumerateDevices(list, NDIRuntime::shared());
}

void NDISource::enumerateDevices(QStringList& list, const std::shared_ptr<const NDIRuntime>& runtime)
{
    if (!runtime || !runtime->canReceive()) {
        static std::atomic<bool> told {false};
        // The atomic exchange lets one caller through, so repeated or parallel listings log the
        // reason once per process.
        if (!told.exchange(true))
            qDebug() << "NDI sources not listed:" << (runtime ? runtime->receiveReason() : QString("no runtime"));
        return;
    }
    const NDICalls& c = runtime->calls();
    if (!c.initialize())
        return;
    // One finder per runtime, kept: it goes on learning about the network
    // between listings. Listings (the start-up one runs on a thread of its
    // own) take turns: the finder's list is only valid until its next use.
    static QMutex findersLock;
    static QHash<const NDIRuntime*, ndi::FindInstance> finders;
    QMutexLocker lock(&findersLock);
    // An unknown runtime gives null. A finder that could not be created is not stored, so the next
    // listing tries again.
    ndi::FindInstance finder = finders.value(runtime.get());
    if (!finder) {
        const ndi::FindCreate settings {true, nullptr, nullptr};
        finder = c.find_create2(&settings);
        if (!finder)
            return;
        finders.insert(runtime.get(), finder);
    }
    // Gives sources time to appear; the three waits take about 300 ms at most, with the lock held.
    for (int i = 0; i < 3; ++i)
        c.find_wait_for_sources(finder, 100);
    uint32_t count = 0;
    const ndi::Source* found = c.find_get_current_sources(finder, &count);
    if (!found)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(found[i].name ? found[i].name : "");
        const QString address = QString::fromUtf8(found[i].address ? found[i].address : "");
        list.append(ndiDeviceName(name, address));
        qDebug() << "NDI item:" << i << count;
    }
}

bool NDISource::isReceiving() const
{
    return thread->isRunning();
}

bool NDISource::draw(unsigned tick, int* w, int* h)
{
    // With no picture yet the size is 0 by 0 and nothing is drawn, but the tick is still recorded.
    if (waiting) {
        lastFrame = tick;
        *w = 0;
        *h = 0;
        return false;
    }
    return VideoSource::draw(tick, w, h);
}

void NDISource::afterDraw() {}

void NDISource::shutdown()
{
    qDebug() << "NDI SHUTDOWN";
    thread->requestInterruption();
    // The receiver looks for the request between captures of at most 250 ms, so 3000 ms is
    // normally ample. After a timeout the thread is left running, and the destructor waits for it.
    if (!thread->wait(kStopWaitMs))
        qDebug() << "NDI RECEIVER DID NOT STOP";
}

bool NDISource::getHasAudio()
{
    return true;
}

void NDISource::drop(const char* why)
{
    // Picture and sound share this counter; the first drop alone is logged, later ones are just
    // counted.
    if (dropped++ == 0)
        qDebug() << "NDI FRAME DROPPED:" << why;
}

void NDISource::handleVideo(const ndi::VideoFrame* frame)
{
    if (!frame->data)
        return drop("no data");
    if (frame->fourCC != ndi::kFourCCBGRA && frame->fourCC != ndi::kFourCCBGRX)
        return drop("not BGRA");
    if (frame->xres <= 0 || frame->yres <= 0 || frame->xres > kMaxSide || frame->yres > kMaxSide)
        return drop("size");
    // Computed in 64 bits. A stride below this, negative ones included, is refused, so a row copy
    // stays within its row.
    const qint64 rowBytes = qint64(frame->xres) * 4;
    if (qint64(frame->lineStride) < rowBytes)
        return drop("line stride");
    // The frame's bytes are its stride times its height: no sender has more.
    if (qint64(frame->lineStride) * frame->yres > kMaxFrameBytes)
        return drop("frame bytes");

    const int w = frame->xres;
    const int h = frame->yres;
    // At most 8192 * 4 * 8192 = 268435456 bytes, which fits the int bufferSize.
    const qint64 total = rowBytes * h;
    {
        QMutexLocker lock(&bufferLock);
        // Testing waiting sends the first frame through the setup even if its size equals the one
        // already in width and height.
        if (waiting || w != width || h != height) {
            // The storage only grows: after 1920x1080 (8294400 bytes), a 1280x720 picture (3686400
            // bytes) reuses it.
            if (total > pictureCapacity) {
                picture.reset(new char[size_t(total)]);
                pictureCapacity = total;
            }
            width = w;
            height = h;
            pixelFormat = 30;
            detect_pixel_format();
            buffer = picture.get();
            bufferSize = int(total);
            vflip = true;
            needsGLAlloc = true;
        }
        const uint8_t* from = frame->data;
        char* to = picture.get();
        // Unpadded rows are copied as one block, others are packed: width 100 with stride 448
        // copies 400 bytes a row and skips 48.
        if (frame->lineStride == rowBytes) {
            std::memcpy(to, from, size_t(total));
        } else {
            for (int y = 0; y < h; ++y)
                std::memcpy(to + y * rowBytes, from + qint64(y) * frame->lineStride, size_t(rowBytes));
        }
    }
    // Cleared only after the buffer and size are set, because draw tests it without taking the
    // lock.
    waiting = false;
}

void NDISource::handleAudio(const ndi::AudioFrame* frame)
{
    if (!frame->data)
        return drop("no sound data");
    if (frame->sampleRate <= 0 || frame->channels < 1 || frame->channels > kMaxAudioChannels
        || frame->samples < 1 || frame->samples > kMaxAudioSamples)
        return drop("sound format");
    // Samples take 4 bytes, so 1024 of them need a stride of at least 4096. A single channel has
    // no next one to step to.
    if (frame->channels > 1 && qint64(frame->channelStride) < qint64(frame->samples) * 4)
        return drop("channel stride");

    const int n = frame->samples;
    const int channels = frame->channels;
    // The converter writes every channel; the widening to stereo needs two.
    const size_t values = size_t(n) * size_t(std::max(channels, 2));
    if (targetData.size() < values)
        targetData.resize(values);
    // Set again for each frame, since a resize may have moved the storage.
    target.data = targetData.data();
    target.referenceLevel = 20;
    ndi.get()->calls().util_audio_to_interleaved_16s(frame, &target);
    int16_t* s = targetData.data();
    if (channels == 1) {
        // Widens in place from the end, so no unread sample is overwritten: with n = 3, k = 2
        // fills 4 and 5, k = 1 fills 2 and 3, k = 0 fills 0 and 1.
        for (int k = n - 1; k >= 0; --k) {
            s[2 * k + 1] = s[k];
            s[2 * k] = s[k];
        }
    } else if (channels > 2) {
        // The first two channels are the stereo pair.
        for (int k = 0; k < n; ++k) {
            // Packing runs forwards because reads stay ahead of writes: with 6 channels, k = 1
            // reads 6 and 7 and writes 2 and 3.
            const int16_t l = s[size_t(k) * size_t(channels)];
            const int16_t r = s[size_t(k) * size_t(channels) + 1];
            s[2 * k] = l;
            s[2 * k + 1] = r;
        }
    }
    if (frame->sampleRate != PCMResampler::kInRate) {
        setAudioBuffer(reinterpret_cast<char*>(s), n * 4);
        return;
    }
    // In blocks the resampler's ring always has room for.
    for (int done = 0; done < n; done += PCMResampler::kBlockFrames) {
        // The last block takes what remains.
        const int part = std::min(PCMResampler::kBlockFrames, n - done);
        const int bytes = resampler.resample(reinterpret_cast<char*>(s + 2 * done), part);
        if (bytes > 0)
            setAudioBuffer(resampler.outputBuffer(), bytes);
    }
}
