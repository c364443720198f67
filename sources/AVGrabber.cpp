/*
 * Runs a capture device on its own thread and hands its pictures and sound to the parent source.
 * start looks the device up, then openAndRun opens it and launches run, which decodes until a
 * halt, the end of input or an error. Pictures reach the video mix through the latched flag, which
 * drawTexture tests and afterDraw clears. init must come before start, as the thread uses the
 * parent and the type without a lock.
 */
#include "sources/AVGrabber.h"
#include "sources/AVSource.h"
#include "sources/CaptureDevices.h"
#include "sources/CaptureLog.h"

#include <QDebug>
#include <pthread.h>

AVGrabber::AVGrabber() = default;

AVGrabber::~AVGrabber()
{
    // The thread uses the members, and destroying a joinable std::thread ends the program.
    halt();
}

void AVGrabber::init(AVSource* parent, int type)
{
    m_parent = parent;
    m_processing_video_type = type;
    latched = false;
    latchDrawn = false;
}

int AVGrabber::pixelCodeForType(int type)
{
    return type == 10 || type == 20 || type == 30 ? FrameConverter::kUYVY : FrameConverter::kBGRA;
}

bool AVGrabber::start(const QString& uniqueId)
{
    hasAudio = false;
    hasVideo = false;
    device = CaptureDeviceInput();
    if (!CaptureDeviceInput::lookup(uniqueId, &device)) {
        CaptureLog::line("ERROR: AVCaptureDevice return nil");
        return false;
    }
    hasVideo = device.hasVideo;
    hasAudio = device.hasAudio;
    if (!openAndRun())
        return false;
    qDebug().noquote() << "HAS VIDEO:" << (hasVideo ? "true" : "false") << " HAS_AUDIO:" << (hasAudio ? "true" : "false");
    return true;
}

bool AVGrabber::openAndRun()
{
    QString why;
    if (!decoder.open(device.formatName, device.url, device.options, device.hasVideo, device.hasAudio, &why)) {
        CaptureLog::line("ERROR: AVCaptureDeviceInput deviceInputWithDevice returns nil");
        qDebug().noquote() << "CAPTURE OPEN FAILED:" << why;
        deviceLost = true;
        return false;
    }
    deviceLost = false;
    if (hasVideo) {
        const AVRational rate = decoder.videoFrameRate();
        {
            // drawTexture reads the line on the mix thread. The rate is printed as a frame
            // duration: 30/1 gives 1/30.
            QMutexLocker lock(&formatLock);
            formatLine = QString("CURRENT FORMAT: %1 %2 x %3  %4/%5")
                             .arg(decoder.videoFormatName())
                             .arg(decoder.videoWidth())
                             .arg(decoder.videoHeight())
                             .arg(rate.den)
                             .arg(rate.num);
            m_need_log_format = true;
        }
        CaptureLog::line("has video");
        switch (m_processing_video_type) {
        case 10: CaptureLog::line("OPTIMIZE FOR INTERNAL"); break;
        case 20: CaptureLog::line("OPTIMIZE FOR IOS"); break;
        case 30: CaptureLog::line("OPTIMIZE FOR UVC-CAM"); break;
        default: CaptureLog::line("OPTIMIZE - DEFAULT MODE"); break;
        }
    }
    if (hasAudio) {
        CaptureLog::line("has audio");
        // A new stage for each opening leaves behind any part block of the last one.
        staging.reset(new AudioStaging(AudioStaging::intoSource(m_parent)));
    }
    // Cleared before the launch, or the loop would end at once. An earlier thread must be joined
    // by now, since assigning to a joinable std::thread ends the program.
    stopping = false;
    worker = std::thread(&AVGrabber::run, this);
    return true;
}

void AVGrabber::halt()
{
    // The flag is set before the interrupt so that run takes the broken-off read for a stop, not
    // for a lost device. A second call finds nothing to join.
    stopping = true;
    decoder.interrupt();
    if (worker.joinable())
        worker.join();
}

void AVGrabber::stop()
{
    qDebug() << "stop capture";
    halt();
    decoder.close();
}

void AVGrabber::run()
{
    pthread_setname_np(pthread_self(), hasVideo ? "zv-video-cap" : "zv-audio-cap");
    AVFramePtr frame(av_frame_alloc());
    while (!stopping) {
        bool isVideo = false;
        QString why;
        const MediaDecoder::Result r = decoder.next(frame.get(), &isVideo, &why);
        if (r == MediaDecoder::Result::Frame) {
            if (isVideo)
                onVideo(frame.get());
            else
                onAudio(frame.get());
            // One frame serves the whole loop, so its buffers are given back before the next read.
            av_frame_unref(frame.get());
            continue;
        }
        if (stopping)
            break;
        // Unplugged or broken: the slot goes empty, the program goes on.
        CaptureLog::line("CAPTURE STOPPED: " + (r == MediaDecoder::Result::End ? QString("end of input") : why));
        deviceLost = true;
        break;
    }
}

void AVGrabber::onVideo(const AVFrame* frame)
{
    ++arrived;
    // Tested before the conversion, so a dropped frame costs little. Three good frames arriving on
    // a free latch before the next mix add 3 to arrived and 2 to dropped.
    if (latched.load(std::memory_order_acquire)) {
        ++dropped;
        return;
    }
    const int code = pixelCodeForType(m_processing_video_type);
    int w = 0;
    int h = 0;
    if (!converter.convert(frame, code, picture, &w, &h)) {
        ++dropped;
        return;
    }
    if (m_parent)
        m_parent->pushVideoData(code, true, reinterpret_cast<char*>(picture.data()), w, h, int(picture.size()));
    // The size is stored before the release below, so a mix that sees the latch set also sees the
    // matching size.
    latchedWidth = w;
    latchedHeight = h;
    latched.store(true, std::memory_order_release);
}

void AVGrabber::onAudio(const AVFrame* frame)
{
    sound.clear();
    if (pcm.convert(frame, sound) && !sound.empty() && staging)
        staging->append(sound.data(), int(sound.size()));
}

bool AVGrabber::drawTexture(int* w, int* h)
{
    {
        QMutexLocker lock(&formatLock);
        // The flag starts out true, so the test for an empty line keeps a blank entry out of the
        // log.
        if (m_need_log_format && !formatLine.isEmpty()) {
            m_need_log_format = false;
            CaptureLog::line(formatLine);
        }
    }
    if (!latched.load(std::memory_order_acquire)) {
        *w = 0;
        *h = 0;
        return false;
    }
    *w = latchedWidth;
    *h = latchedHeight;
    latchDrawn = true;
    return true;
}

void AVGrabber::afterDraw()
{
    // If a frame is latched after drawTexture returned false, latchDrawn is still false and the
    // frame waits for the next mix.
    if (hasVideo && latchDrawn) {
        latchDrawn = false;
        latched.store(false, std::memory_order_release);
    }
}

void AVGrabber::setFormat(const QString& text)
{
    for (const V4L2Format& format : device.formats) {
        for (const V4L2FrameRateRange& rate : format.frameRates) {
            if (cameraFormatText(format.width, format.height, rate.maxFps, format.name) != text)
                continue;
            if (!device.useFormat)
                return;
            qDebug().noquote() << "SET FORMAT" << text;
            // V4L2 takes a new size only on a closed device: reopen it.
            halt();
            decoder.close();
            device.useFormat(device, format, rate);
            // A frame still latched from the old format would make onVideo drop the first new
            // ones.
            latched = false;
            openAndRun();
            return;
        }
    }
}
