#pragma once
#include "core/VideoSource.h"

#include <QMatrix4x4>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <atomic>
#include <memory>

class FilterDrawTexture;
class QOpenGLFramebufferObject;
class QOpenGLContext;
class QOpenGLTexture;
class QSurface;
class X11Desktop;

// The mouse monitor shared by every desktop capture: the pressed picture
// shows from a left-button press until ten mixed frames after the release.
extern std::atomic<int> g_isMousePressed;
extern std::atomic<int> g_isMouseUpped;
void initUtils();
int isMousePressed();
// Once per mixed video frame (the engine's video tick).
void fixOneMixTick();
// A left-button event: 1 pressed, 2 released; other types change nothing.
void mouseMonitorEvent(int type);

// Base of the screen and window captures: a capture texture that receives
// the grabbed pixels, a framebuffer of the source's size into which the
// picture and the program's own pointer are rendered, and the pointer
// position and pressed state of the frame last taken.
class WindowAndScreenSource : public QObject, public VideoSource
{
    Q_OBJECT
public:
    explicit WindowAndScreenSource(QObject* parent = nullptr);
    ~WindowAndScreenSource() override;

    void init(bool needCursor);
    void freeSource() override {}
    // Reads the pointer for the frame just taken: position in capture pixels
    // from the captured picture's top-left corner, and the pressed state.
    virtual void getMouseCursorInfo();

    // GL objects go on the video worker: a source let go by its last slot
    // leaves them to be freed there (see GLRetireQueue).
    void shutdown() override;

    bool needsCursor() const { return needCursor; }
    QPointF pointerPosition() const { return QPointF(pointerX, pointerY); }
    bool pointerPressed() const { return pressed; }
    // How often the GPU objects were made (tests).
    int allocations() const { return allocationCount; }
    QOpenGLFramebufferObject* pictureFramebuffer() const { return framebuffer.get(); }

protected:
    void allocObjects();
    void freeObjects();
    // Picture, then the own pointer, into the framebuffer (video worker, context current).
    void render();
    // Uploads BGRA rows (`rowPixels` pixels a row) into the capture texture.
    void uploadCapture(const uint8_t* pixels, int rowPixels);
    // Reads the pointer and polls the left button on `desktop`.
    void readPointer(X11Desktop& desktop, QPoint origin);

    // The mixing context the GPU objects belong to, noted at draw.
    void rememberContext();

    bool needCursor = false;
    std::atomic<QOpenGLContext*> glContext{nullptr};
    std::atomic<QSurface*> glSurface{nullptr};
    std::atomic<float> pointerX{0};
    std::atomic<float> pointerY{0};
    std::atomic<bool> pressed{false};
    float screenHeight = 0;
    float scale = 0;
    QMatrix4x4 positionMatrix;
    QMatrix4x4 textureMatrix;

    std::unique_ptr<QOpenGLTexture> captureTexture;
    std::unique_ptr<QOpenGLFramebufferObject> framebuffer;
    std::unique_ptr<QOpenGLTexture> pressedPointerTexture;
    std::unique_ptr<QOpenGLTexture> pointerTexture;
    std::unique_ptr<FilterDrawTexture> drawFilter;
    int allocationCount = 0;
    bool leftWasDown = false;

    static const float vertices[16];
};
