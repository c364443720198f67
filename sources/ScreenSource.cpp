#include "sources/ScreenSource.h"
#include "platform/X11Desktop.h"
#include "platform/X11DisplayStream.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

ScreenSource::ScreenSource(bool systemCursor, QObject* parent) : WindowAndScreenSource(parent)
{
    createDisplayStream(25.0f, systemCursor);
}

ScreenSource::~ScreenSource()
{
    // The stream's thread calls back into this object: it goes first.
    if (stream && running)
        stopDisplayStream();
    stream.reset();
}

void ScreenSource::createDisplayStream(float fps, bool showCursor)
{
    stream.reset(new X11DisplayStream(fps, showCursor, [this](int status, X11Image* frame) { onFrame(status, frame); }));
    width = stream->size().width();
    height = stream->size().height();
}

void ScreenSource::init(bool ownCursor)
{
    WindowAndScreenSource::init(ownCursor);
    if (needCursor && !pointerDesktop)
        pointerDesktop.reset(new X11Desktop());
    startDisplayStream();
}

void ScreenSource::startDisplayStream()
{
    if (!stream || !stream->start()) {
        qCritical() << "unable to start display stream";
        return;
    }
    running = true;
}

void ScreenSource::stopDisplayStream()
{
    if (!stream)
        return;
    // Bounded: a stream that does not report in time is still taken as
    // stopped (it ends on its own and is joined when the source goes).
    if (!stream->stop(stopWaitMs))
        qCritical() << "unable to stop display stream";
    running = false;
}

void ScreenSource::play_pause()
{
    if (running)
        stopDisplayStream();
    else
        startDisplayStream();
}

void ScreenSource::shutdown()
{
    if (running)
        stopDisplayStream();
    WindowAndScreenSource::shutdown();
}

void ScreenSource::setArea(QRect area)
{
    if (screenRect.left() > screenRect.right() || screenRect.top() > screenRect.bottom()) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen)
            screenRect = screen->availableGeometry();
    }
    captureArea = area;
    emit newCaptureArea(area, screenRect);
}

void ScreenSource::onFrame(int status, X11Image* frame)
{
    if (status != X11DisplayStream::FrameComplete || !frame || frame->width != width || frame->height != height)
        return; // the size is fixed when the stream is made
    QMutexLocker guard(&bufferLock);
    newest.swap(frame->pixels);
    newestStride = frame->stride;
    newFrame = true;
    ++frameCount;
    if (needCursor && pointerDesktop)
        readPointer(*pointerDesktop, QPoint(0, 0));
}

bool ScreenSource::draw(unsigned tick, int* w, int* h)
{
    if (width <= 0 || height <= 0)
        return false;
    QMutexLocker guard(&bufferLock);
    if (!framebuffer) {
        rememberContext();
        allocObjects();
    }
    if (newFrame) {
        uploadCapture(newest.data(), newestStride / 4);
        newFrame = false;
        missLogged = false;
    } else if (frameCount == 0 && !missLogged) {
        // Normal before the first frame; said once, not on every tick.
        qCritical() << "CGLTexImageIOSurface2D failed";
        missLogged = true;
    }
    render();
    *w = width;
    *h = height;
    lastFrame = tick;
    return true;
}
