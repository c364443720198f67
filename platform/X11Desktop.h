#pragma once
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// A BGRA picture taken from the X server, rows top first. `stride` is the
// bytes of one row (padding included).
struct X11Image
{
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> pixels;
};

// A top-level window as the window list shows it.
struct X11WindowInfo
{
    uint32_t id = 0;
    QString owner; // the program: WM_CLASS's class, else the title
    QString title; // _NET_WM_NAME, else WM_NAME
    QRect bounds;  // in root coordinates
    bool viewable = false;
};

// The system pointer's picture (premultiplied ARGB as B, G, R, A bytes) with
// its hot spot at `position`.
struct X11CursorImage
{
    QPoint position;
    QPoint hotspot;
    QSize size;
    std::vector<uint32_t> argb;
};

// One connection to the X server for desktop capture: the root window and
// single windows (shared-memory images where the server offers them), the
// window list, the pointer and its picture. xcb connections may be used from
// any thread; one object's grabs must not overlap (they share one segment).
class X11Desktop
{
public:
    // Opens $DISPLAY (or `display`).
    explicit X11Desktop(const char* display = nullptr);
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    bool isOpen() const;
    uint32_t rootWindow() const;
    QSize screenSize() const;

    // The whole screen, or one window's contents at its own size.
    bool grabRoot(X11Image& out);
    bool grabWindow(uint32_t window, X11Image& out);

    // Top-level windows: from _NET_CLIENT_LIST when a window manager keeps
    // one, else by walking the tree. Without `all` only viewable windows.
    QList<X11WindowInfo> listWindows(bool all);
    // One window's description; false when it no longer exists.
    bool windowInfo(uint32_t window, X11WindowInfo* info);

    // Pointer in root coordinates and whether the left button is down.
    bool queryPointer(QPoint* position, bool* leftDown);
    // The window's top-left corner in root coordinates.
    bool windowOrigin(uint32_t window, QPoint* origin);
    bool cursorImage(X11CursorImage* out);
    // A compositing manager runs (translucent windows show as such).
    bool compositing();
    // Moves the pointer (tests).
    void warpPointer(QPoint position);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
