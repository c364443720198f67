/*
 * Runs the receive loop on its own thread: it connects to one address, waits for a frame, hands it
 * to the NDISource and gives its memory back to the runtime. startCapture stores the name and
 * source before starting the thread, since the loop reads both. An interruption request ends the
 * loop, and the receiver is then destroyed.
 */
#include "sources/NDISourceThread.h"
#include "platform/NDIRuntime.h"
#include "sources/NDISource.h"

#include <QDebug>

void NDISourceThread::startCapture(QString address, NDISource* target)
{
    name = std::move(address);
    source = target;
    setObjectName("zv-ndi-recv");
    start(QThread::HighPriority);
}

void NDISourceThread::run()
{
    loopCapture();
}

void NDISourceThread::loopCapture()
{
    qDebug() << "loopCapture" << name;
    // The runtime takes the address as a C string of at most 199 bytes.
    const QByteArray address = name.toUtf8().left(199);
    const NDIRuntime& rt = source->runtime();
    if (!rt.canReceive() || !rt.calls().initialize()) {
        qDebug() << "NDI FAILED" << name;
        return;
    }
    const NDICalls& c = rt.calls();
    ndi::RecvCreate settings{};
    settings.source.name = nullptr;
    // Points into the local byte array, which lives until the loop is over.
    settings.source.address = address.constData();
    settings.colorFormat = ndi::kRecvColorBGRXBGRA;
    settings.bandwidth = ndi::kRecvBandwidthHighest;
    settings.allowVideoFields = false;
    ndi::RecvInstance receiver = c.recv_create2(&settings);
    if (!receiver) {
        qDebug() << "NDI FAILED" << name;
        return;
    }
    while (!isInterruptionRequested()) {
        ndi::VideoFrame video{};
        ndi::AudioFrame audio{};
        ndi::MetadataFrame metadata{};
        switch (c.recv_capture(receiver, &video, &audio, &metadata, kCaptureWaitMs)) {
        case ndi::kFrameVideo:
            // The handler must copy what it keeps, because the frame's memory is released right
            // after, whether it was used or dropped.
            source->handleVideo(&video);
            c.recv_free_video(receiver, &video);
            break;
        case ndi::kFrameAudio:
            source->handleAudio(&audio);
            c.recv_free_audio(receiver, &audio);
            break;
        case ndi::kFrameMetadata:
            c.recv_free_metadata(receiver, &metadata);
            break;
        default:
            // Nothing within the wait, a status change or an error: try again.
            break;
        }
    }
    qDebug() << "NDI Recv destroy";
    c.recv_destroy(receiver);
}
