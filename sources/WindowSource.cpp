/*
 * Captures one window, found again by its owner and title when its number has changed. The capture
 * tick runs beforeDraw, which grabs the window and writes the pixels into the ring; the video tick
 * runs draw, which uploads the next frame and renders it. The two meet in the ring and in the size
 * fields, which change under bufferLock. GL objects are made only in draw, where the context is
 * current, so beforeDraw just asks for them through `reallocate`.
 */
#include "sources/WindowSource.h"
#include "core/SettingsManager.h"
#include "sources/VideoRingBuffer.h"

#include <QDebug>

namespace {
QString windowKey(unsigned int id)
{
    return QString("Window_%1").arg(id);
}
} // namespace

WindowSource::WindowSource(QObject* parent) : WindowAndScreenSource(parent) {}

// Defined here because deleting the ring needs the complete VideoRingBuffer type.
WindowSource::~WindowSource() = default;

void WindowSource::rememberWindow(const X11WindowInfo& info)
{
    SettingsManager settings("ScreenCapture");
    settings.setValue(windowKey(info.id), QStringList{info.owner, info.title});
}

// The number wins if its owner still fits, even under a new title. If window 7 now belongs to
// another program, the first window with the stored owner and title is taken instead.
unsigned int WindowSource::matchWindow(unsigned int id, const QString& owner, const QString& title,
                                       const QList<X11WindowInfo>& windows)
{
    for (const X11WindowInfo& w : windows)
        if (w.id == id && w.owner == owner)
            return id; // the same program's window (its title may have changed)
    for (const X11WindowInfo& w : windows)
        if (w.owner == owner && w.title == title)
            return w.id;
    return 0;
}

unsigned int WindowSource::resolveWindow(unsigned int id)
{
    const QStringList stored = SettingsManager("ScreenCapture").getValue(windowKey(id)).toStringList();
    X11WindowInfo now;
    const bool exists = desktop->windowInfo(id, &now);
    if (stored.size() != 2) {
        // Not seen before: taken as it is, and noted for next time.
        if (exists)
            rememberWindow(now);
        return id;
    }
    const unsigned int found = matchWindow(id, stored[0], stored[1], desktop->listWindows(true));
    if (found == 0)
        qWarning() << "WINDOW CAPTURE: WINDOW NOT FOUND" << id << stored[0];
    else if (found != id)
        qDebug() << "WINDOW CAPTURE: WINDOW FOUND AS" << found;
    return found;
}

void WindowSource::init(unsigned int number, bool cursor)
{
    // The connection has to exist before resolveWindow, which asks it about the windows.
    desktop.reset(new X11Desktop());
    windowNumber = resolveWindow(number);
    WindowAndScreenSource::init(cursor);
}

bool WindowSource::getScreenshotData(X11Image& image)
{
    if (windowNumber == 0 || !desktop || !desktop->grabWindow(windowNumber, image))
        return false;
    if (image.width <= 1 && image.height <= 1)
        return false;
    return true;
}

void WindowSource::beforeDraw()
{
    if (!getScreenshotData(grabbed))
        return; // the last picture stays
    // Four bytes a pixel: a stride of 5504 bytes gives 1376 pixels, and a window 1366 wide then
    // samples 1366/1376 of each row.
    const int rowPixels = grabbed.stride / 4;
    if (rowPixels != width || grabbed.height != height) {
        // draw reads size, matrix and ring under this lock, so they are replaced together.
        QMutexLocker guard(&bufferLock);
        width = rowPixels;
        height = grabbed.height;
        // Only the real width of a padded row is sampled.
        textureMatrix.setToIdentity();
        textureMatrix.scale(float(grabbed.width) / float(rowPixels), 1, 1);
        reallocate = true;
        ring.reset(new VideoRingBuffer(width, height, 3));
    }
    // Needs no bufferLock: the ring is replaced only in this method, and it has a lock of its own.
    ring->write_frame(grabbed.pixels.data());
    if (needCursor)
        getMouseCursorInfo();
}

void WindowSource::getMouseCursorInfo()
{
    QPoint origin;
    if (desktop && desktop->windowOrigin(windowNumber, &origin))
        readPointer(*desktop, origin);
}

bool WindowSource::draw(unsigned tick, int* w, int* h)
{
    QMutexLocker guard(&bufferLock);
    if (width == 0 || height == 0 || !ring)
        return false;
    if (reallocate || !framebuffer) {
        rememberContext();
        allocObjects();
        reallocate = false;
    }
    *w = width;
    *h = height;
    unsigned char* frame = nullptr;
    int bytes = 0;
    // Without a new frame nothing is rendered, and the framebuffer keeps its last picture.
    if (ring->read_frame(&frame, &bytes)) {
        uploadCapture(frame, width);
        // The upload has copied the pixels, so the writer may have the slot back before rendering.
        ring->release_read();
        render();
    }
    lastFrame = tick;
    return true;
}
