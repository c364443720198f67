/*
 * Turns grabbed desktop pixels into a texture for the mixer, with a pointer picture blended on
 * top. A subclass reads the pointer when it grabs, then on the drawing side makes the GL objects,
 * uploads the pixels and calls render, all with a context current. The button state is global and
 * shared by the sources: a poll reports changes, and the mix tick lets the pressed state run out.
 * At the end shutdown hands the GL objects over to be deleted with the context they were made in.
 */
#include "sources/WindowAndScreenSource.h"
#include "core/FilterDrawTexture.h"
#include "core/TextureFromImage.h"
#include "platform/X11Desktop.h"
#include "sources/GLRetireQueue.h"

#include <QDebug>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLTexture>
#include <QScreen>

// Mixed frames for which the pressed picture still shows; 0 means not pressed.
std::atomic<int> g_isMousePressed{0};
std::atomic<int> g_isMouseUpped{0};
// Set once the monitor is in place; the button is polled with the pointer.
static std::atomic<bool> g_eventFilterId{false};

void initUtils()
{
    g_eventFilterId = true;
}

int isMousePressed()
{
    return g_isMousePressed;
}

// A press fills the counter and stops the countdown, so a long hold does not run out; a release
// only lets the countdown start. A new press during the countdown fills it again.
void mouseMonitorEvent(int type)
{
    if (type == 1) {
        g_isMousePressed = 10;
        g_isMouseUpped = 0;
    } else if (type == 2) {
        g_isMouseUpped = 1;
    }
}

void fixOneMixTick()
{
    int n = g_isMousePressed;
    // After a release the counter goes from 10 to 0 in ten ticks and stays there. A failed
    // exchange reloads n and tests the conditions again, so a press arriving in between is not
    // overwritten with an old count.
    while (n > 0 && g_isMouseUpped && !g_isMousePressed.compare_exchange_weak(n, n - 1)) {
    }
}

const float WindowAndScreenSource::vertices[16] = {-1, -1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 0, 1, 1, 0, 1};

WindowAndScreenSource::WindowAndScreenSource(QObject* parent) : QObject(parent)
{
    vflip = true;      // captured rows come top row first
    screenTick = true; // the screen-capture tick calls beforeDraw
    initUtils();
}

WindowAndScreenSource::~WindowAndScreenSource()
{
    // Freed with a context where one is current here; otherwise the objects
    // go with their context (see shutdown for the orderly way).
    if (!QOpenGLContext::currentContext()) {
        (void)captureTexture.release();
        (void)framebuffer.release();
        (void)pressedPointerTexture.release();
        (void)pointerTexture.release();
        (void)drawFilter.release();
    }
}

// Without a screen the scale stays 0, which makes readPointer put the pointer at (0, 0).
void WindowAndScreenSource::init(bool cursor)
{
    needCursor = cursor;
    QScreen* screen = QGuiApplication::primaryScreen();
    screenHeight = screen ? float(screen->geometry().height()) : 0.0f;
    scale = screen ? float(screen->devicePixelRatio()) : 0.0f;
    positionMatrix.setToIdentity();
    textureMatrix.setToIdentity();
}

void WindowAndScreenSource::getMouseCursorInfo()
{
    // Without a screen the pointer stays at the top-left corner.
}

// A pointer at (500, 300) over a picture whose origin is (200, 100) is stored as (300, 200). When
// the query fails, the last position and state stay.
void WindowAndScreenSource::readPointer(X11Desktop& desktop, QPoint origin)
{
    QPoint pos;
    bool down = false;
    if (!desktop.queryPointer(&pos, &down))
        return;
    // Only a change of the button counts as an event; a click that begins and ends between two
    // polls goes unnoticed.
    if (down != leftWasDown)
        mouseMonitorEvent(down ? 1 : 2);
    leftWasDown = down;
    // X11 reports device pixels already; the scale stays for screens that do not.
    const float s = scale > 0 ? 1.0f : 0.0f;
    pointerX = float(pos.x() - origin.x()) * s;
    pointerY = float(pos.y() - origin.y()) * s;
    // Taken from the shared counter, not from `down`, so the pressed picture outlasts the release.
    pressed = isMousePressed() != 0;
}

// Both pointers are atomic because shutdown reads them and may run on another thread than the
// drawing.
void WindowAndScreenSource::rememberContext()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    glContext = ctx;
    glSurface = ctx ? ctx->surface() : nullptr;
}

// Needs a current context and the final width and height, since texture and framebuffer get their
// size here. The filter does not depend on the size and is kept across reallocations.
void WindowAndScreenSource::allocObjects()
{
    freeObjects();
    initializeOpenGLFunctions();
    if (!drawFilter)
        drawFilter.reset(new FilterDrawTexture());
    // Unsized RGBA with BGRA data: software GL stores it as BGRA and takes
    // the grabbed rows at copy speed.
    captureTexture.reset(new QOpenGLTexture(QOpenGLTexture::TargetRectangle));
    captureTexture->setFormat(QOpenGLTexture::RGBAFormat);
    captureTexture->setSize(width, height);
    captureTexture->allocateStorage(QOpenGLTexture::BGRA, QOpenGLTexture::UInt8);
    framebuffer.reset(new QOpenGLFramebufferObject(width, height, GL_TEXTURE_RECTANGLE));
    texture = framebuffer->texture();
    if (needCursor) {
        pressedPointerTexture.reset(createTextureFromImage(QImage(":CURSOR_PRESS"), false));
        pointerTexture.reset(createTextureFromImage(QImage(":CURSOR_DEFAULT"), false));
    }
    ++allocationCount;
}

void WindowAndScreenSource::freeObjects()
{
    captureTexture.reset();
    pressedPointerTexture.reset();
    pointerTexture.reset();
    framebuffer.reset();
    texture = 0;
}

// The row length is in pixels, not bytes; `pixels` must hold as many rows as the texture is high.
void WindowAndScreenSource::uploadCapture(const uint8_t* pixels, int rowPixels)
{
    if (!captureTexture || !pixels)
        return;
    QOpenGLPixelTransferOptions options;
    options.setAlignment(4);
    options.setRowLength(rowPixels);
    captureTexture->setData(QOpenGLTexture::BGRA, QOpenGLTexture::UInt8, pixels, &options);
}

void WindowAndScreenSource::render()
{
    if (!framebuffer || !captureTexture)
        return;
    const int w = width, h = height;
    framebuffer->bind();
    // This viewport maps coordinates 0 to 1 onto the whole framebuffer: x = 0 falls on pixel 0 and
    // x = 1 on pixel w.
    glViewport(-w, -h, 2 * w, 2 * h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    FilterDrawTexture& f = *drawFilter;
    f.ensure_activated();
    f.texture = captureTexture->textureId();
    f.vertices = vertices;
    f.opacity = 1.0f;
    f.matrix = &positionMatrix;
    f.cropmatrix = &textureMatrix;
    f.vflip = false;
    f.width = w;
    f.height = h;
    // An unscaled picture is copied pixel for pixel and needs no smoothing.
    f.nearest = textureMatrix.isIdentity();
    f.draw(0);

    QOpenGLTexture* pointer = pressed ? pressedPointerTexture.get() : pointerTexture.get();
    if (needCursor && pointer) {
        QMatrix4x4 at;
        // In a picture 1920 wide, a pointer at 480 is shifted by 0.25, which lands on pixel 480
        // again.
        at.translate(pointerX / float(w), pointerY / float(h), 0);
        f.texture = pointer->textureId();
        f.matrix = &at;
        f.cropmatrix = &positionMatrix;
        f.nearest = true;
        f.draw(0);
        // `at` ends with this block, so the filter must not keep its address.
        f.matrix = &positionMatrix;
    }
    f.deactivate();
    glDisable(GL_BLEND);
    framebuffer->release();
}

void WindowAndScreenSource::shutdown()
{
    VideoSource::shutdown();
    // Keeps a draw that holds the same lock from using the objects while they are taken out.
    QMutexLocker guard(&bufferLock);
    QOpenGLContext* ctx = glContext.load();
    if (!ctx || (!framebuffer && !captureTexture && !drawFilter))
        return;
    // Taken out of the source: freed later on the worker, never here.
    QOpenGLTexture* objects[3] = {captureTexture.release(), pressedPointerTexture.release(),
                                  pointerTexture.release()};
    QOpenGLFramebufferObject* fb = framebuffer.release();
    FilterDrawTexture* filter = drawFilter.release();
    texture = 0;
    GLRetireQueue::post(ctx, glSurface.load(), [objects, fb, filter] {
        for (QOpenGLTexture* t : objects)
            delete t;
        delete fb;
        delete filter;
    });
}
