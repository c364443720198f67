/*
 * Talks to the X server over one xcb connection to copy screen and window pictures and to read
 * windows, the pointer and its image. The constructor connects, picks the screen and notes which
 * extensions answer; the public methods check isOpen() before they use the connection. Both grab
 * methods end in Impl::grab(), which prefers the shared-memory segment and otherwise has the
 * pixels sent over the connection. Window listing collects client ids first and then describes
 * them one by one, because a window may vanish between two requests. Atoms, the segment and the
 * set of redirected windows are kept between calls.
 */
#include "platform/X11Desktop.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace {
// xcb allocates replies and errors with malloc and leaves freeing them to the caller, so a plain
// `delete` would be wrong here.
template <typename T>
struct FreeDeleter
{
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;
} // namespace

struct X11Desktop::Impl
{
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;
    int screenNumber = 0;
    // Set when the connection opens and cleared for good at the first failure in ensureShm(), so
    // later grabs go straight to the plain request.
    bool hasShm = false;
    bool hasComposite = false;
    bool hasXfixes = false;
    // One shared-memory segment, grown to the largest picture asked for.
    xcb_shm_seg_t seg = 0;
    int shmId = -1;
    uint8_t* shmData = nullptr;
    size_t shmSize = 0;
    // Windows already redirected through this connection, so that repeated grabs of one window
    // send the redirect request once.
    QSet<uint32_t> redirected;
    QHash<QByteArray, xcb_atom_t> atoms;

    ~Impl()
    {
        // Must come before the disconnect, since detaching sends a request on the connection.
        releaseShm();
        if (conn)
            xcb_disconnect(conn);
    }

    void releaseShm()
    {
        if (shmData) {
            xcb_shm_detach(conn, seg);
            // Sends the queued detach now, so the server lets go of the old segment without
            // waiting for a later request.
            xcb_flush(conn);
            shmdt(shmData);
            shmData = nullptr;
        }
        shmSize = 0;
    }

    // Makes the segment hold at least `bytes`, or returns false to send the caller to the plain
    // image request. It grows but does not shrink: after a 1920x1080 grab (8294400 bytes) a
    // smaller window reuses the same memory.
    bool ensureShm(size_t bytes)
    {
        if (!hasShm)
            return false;
        if (shmData && shmSize >= bytes)
            return true;
        releaseShm();
        shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shmId < 0) {
            hasShm = false;
            return false;
        }
        void* at = shmat(shmId, nullptr, 0);
        // Marked for removal at once: the segment goes when both sides detach.
        shmctl(shmId, IPC_RMID, nullptr);
        if (at == reinterpret_cast<void*>(-1)) {
            hasShm = false;
            return false;
        }
        shmData = static_cast<uint8_t*>(at);
        seg = xcb_generate_id(conn);
        // Linux still allows an attach by id after the removal mark, because our own attachment
        // keeps the segment alive. The checked request waits for the server's answer, so a refusal
        // is known before the first grab. The final 0 means not read-only: the server has to write
        // the pixels.
        Reply<xcb_generic_error_t> err(xcb_request_check(conn, xcb_shm_attach_checked(conn, seg, shmId, 0)));
        if (err) {
            // A server on another machine cannot attach our memory.
            shmdt(shmData);
            shmData = nullptr;
            hasShm = false;
            return false;
        }
        shmSize = bytes;
        return true;
    }

    // Each name costs one round trip and is then answered from the cache. A failed lookup is
    // cached as XCB_ATOM_NONE as well.
    xcb_atom_t atom(const char* name)
    {
        auto it = atoms.find(name);
        if (it != atoms.end())
            return it.value();
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(strlen(name)), name), nullptr));
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        atoms.insert(name, a);
        return a;
    }

    QByteArray property(uint32_t window, xcb_atom_t prop, xcb_atom_t type)
    {
        // The length counts 4-byte units, so up to 262144 bytes are read and a longer value is cut
        // there. If the property has another type than asked for, the server sends no value and
        // the result is empty.
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, prop, type, 0, 1 << 16), nullptr));
        if (!r || r->type == XCB_ATOM_NONE)
            return QByteArray();
        return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                          xcb_get_property_value_length(r.get()));
    }

    bool hasProperty(uint32_t window, xcb_atom_t prop)
    {
        // Asks for zero bytes of value: the type in the reply already tells whether the property
        // exists.
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, prop, XCB_ATOM_ANY, 0, 0), nullptr));
        return r && r->type != XCB_ATOM_NONE;
    }

    // Copies a Z-pixmap picture of depth 24 or 32 (4 bytes a pixel) into `out`.
    static void take(const uint8_t* data, int w, int h, uint8_t depth, X11Image& out)
    {
        out.width = w;
        out.height = h;
        // Rows of 4-byte pixels need no padding, so a 1920-pixel row takes 7680 bytes. `data` must
        // hold at least stride times height bytes.
        out.stride = w * 4;
        out.pixels.resize(size_t(out.stride) * size_t(h));
        std::memcpy(out.pixels.data(), data, out.pixels.size());
        if (depth != 32) // no alpha in the picture: opaque
            for (size_t i = 3; i < out.pixels.size(); i += 4)
                out.pixels[i] = 0xff;
    }

    // Copies a rectangle, in the drawable's own coordinates, into `out`. An empty rectangle, a
    // refused request or a depth other than 24 or 32 gives false and leaves `out` as it was.
    bool grab(uint32_t drawable, int x, int y, int w, int h, X11Image& out)
    {
        if (w <= 0 || h <= 0)
            return false;
        // Widened before multiplying, so that a large picture does not overflow int.
        const size_t bytes = size_t(w) * size_t(h) * 4;
        if (ensureShm(bytes)) {
            Reply<xcb_generic_error_t> err;
            xcb_generic_error_t* e = nullptr;
            Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
                conn,
                xcb_shm_get_image(conn, drawable, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                &e));
            // Takes ownership of the error so that it is freed on each return path.
            err.reset(e);
            // A refused request is not retried the slow way; the plain path below serves
            // connections without shared memory.
            if (!r || err)
                return false;
            if (r->depth != 24 && r->depth != 32)
                return false;
            take(shmData, w, h, r->depth, out);
            return true;
        }
        xcb_generic_error_t* e = nullptr;
        Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
            conn,
            xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x), int16_t(y), uint16_t(w),
                          uint16_t(h), ~0u),
            &e));
        Reply<xcb_generic_error_t> err(e);
        if (!r || err || (r->depth != 24 && r->depth != 32))
            return false;
        // take() copies `bytes` bytes unchecked, so a shorter reply has to be turned away first.
        if (size_t(xcb_get_image_data_length(r.get())) < bytes)
            return false;
        take(xcb_get_image_data(r.get()), w, h, r->depth, out);
        return true;
    }

    bool geometry(uint32_t window, QRect* bounds, bool* viewable, bool* overrideRedirect = nullptr)
    {
        // The three requests go out before the first reply is read, which costs about one round
        // trip instead of three. If the window vanishes meanwhile, a reply is null and the outputs
        // stay unwritten.
        auto gc = xcb_get_geometry(conn, window);
        auto ac = xcb_get_window_attributes(conn, window);
        auto tc = xcb_translate_coordinates(conn, window, screen->root, 0, 0);
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn, gc, nullptr));
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(conn, ac, nullptr));
        Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(conn, tc, nullptr));
        if (!g || !a || !t)
            return false;
        *bounds = QRect(t->dst_x, t->dst_y, g->width, g->height);
        *viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
        if (overrideRedirect)
            *overrideRedirect = a->override_redirect;
        return true;
    }

    QList<uint32_t> children(uint32_t window)
    {
        QList<uint32_t> list;
        Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(conn, xcb_query_tree(conn, window), nullptr));
        if (!r)
            return list;
        const xcb_window_t* c = xcb_query_tree_children(r.get());
        // The server lists children from the bottom of the stack to the top, and that order is
        // kept.
        for (int i = 0; i < xcb_query_tree_children_length(r.get()); ++i)
            list << c[i];
        return list;
    }

    // The client window of a top-level child of the root: itself when it has
    // WM_CLASS or WM_STATE, else a child that has (a window manager's frame).
    uint32_t clientOf(uint32_t window)
    {
        if (hasProperty(window, XCB_ATOM_WM_CLASS) || hasProperty(window, atom("WM_STATE")))
            return window;
        for (uint32_t c : children(window))
            if (hasProperty(c, XCB_ATOM_WM_CLASS) || hasProperty(c, atom("WM_STATE")))
                return c;
        // The search goes just one level down; 0 tells listWindows() to skip this window.
        return 0;
    }

    bool isDesktopElement(uint32_t window)
    {
        const QByteArray types = property(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
        const auto* t = reinterpret_cast<const xcb_atom_t*>(types.constData());
        // The property may hold several types; one desktop or dock entry among them is enough.
        for (int i = 0; i < types.size() / int(sizeof(xcb_atom_t)); ++i)
            if (t[i] == atom("_NET_WM_WINDOW_TYPE_DESKTOP") || t[i] == atom("_NET_WM_WINDOW_TYPE_DOCK"))
                return true;
        return false;
    }

    // Fails only when the geometry cannot be read. A missing title or class leaves the text empty,
    // and `info` is not touched on failure.
    bool describe(uint32_t window, X11WindowInfo* info)
    {
        QRect bounds;
        bool viewable = false;
        if (!geometry(window, &bounds, &viewable))
            return false;
        info->id = window;
        info->bounds = bounds;
        info->viewable = viewable;
        // The UTF-8 title is preferred; the older WM_NAME is accepted in whatever type it has.
        QByteArray title = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        if (title.isEmpty())
            title = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
        info->title = QString::fromUtf8(title);
        // WM_CLASS holds two NUL-ended strings: instance, then class.
        const QList<QByteArray> cls = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
        // "term\0Term\0" splits into "term", "Term" and an empty part, so index 1 is the class.
        // Without a class the title stands in.
        info->owner = cls.size() > 1 && !cls[1].isEmpty() ? QString::fromLocal8Bit(cls[1]) : info->title;
        return true;
    }
};

X11Desktop::X11Desktop(const char* display) : d(new Impl)
{
    d->conn = xcb_connect(display, &d->screenNumber);
    if (xcb_connection_has_error(d->conn)) {
        qWarning() << "X11: NO DISPLAY";
        // xcb_connect returns an object even on failure, and it must still be released. The null
        // pointer then makes isOpen() false.
        xcb_disconnect(d->conn);
        d->conn = nullptr;
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(d->conn));
    // xcb offers no access by index, so the iterator is stepped: display ":0.1" gives screen
    // number 1 and one step.
    for (int i = 0; i < d->screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    d->screen = it.data;

    Reply<xcb_shm_query_version_reply_t> shm(
        xcb_shm_query_version_reply(d->conn, xcb_shm_query_version(d->conn), nullptr));
    // Setting the variable, even to an empty value, turns shared memory off.
    d->hasShm = shm != nullptr && std::getenv("ZV_X11_NO_SHM") == nullptr;
    Reply<xcb_composite_query_version_reply_t> comp(
        xcb_composite_query_version_reply(d->conn, xcb_composite_query_version(d->conn, 0, 2), nullptr));
    // Naming a window's pixmap, which grabWindow() relies on, came with Composite 0.2.
    d->hasComposite = comp && (comp->major_version > 0 || comp->minor_version >= 2);
    // XFixes expects a client to state its version before it sends other requests, so this is
    // needed even though just the presence of a reply is kept.
    Reply<xcb_xfixes_query_version_reply_t> fixes(
        xcb_xfixes_query_version_reply(d->conn, xcb_xfixes_query_version(d->conn, 4, 0), nullptr));
    d->hasXfixes = fixes != nullptr;
}

X11Desktop::~X11Desktop() = default;

bool X11Desktop::isOpen() const
{
    return d->conn && d->screen;
}

uint32_t X11Desktop::rootWindow() const
{
    return isOpen() ? d->screen->root : 0;
}

QSize X11Desktop::screenSize() const
{
    return isOpen() ? QSize(d->screen->width_in_pixels, d->screen->height_in_pixels) : QSize();
}

bool X11Desktop::grabRoot(X11Image& out)
{
    if (!isOpen())
        return false;
    return d->grab(d->screen->root, 0, 0, d->screen->width_in_pixels, d->screen->height_in_pixels, out);
}

// Tries the window's off-screen pixmap first and reads the window itself if Composite is absent or
// either step fails. Windows that are not viewable are refused, as they have no current contents
// to copy.
bool X11Desktop::grabWindow(uint32_t window, X11Image& out)
{
    if (!isOpen() || window == 0)
        return false;
    QRect bounds;
    bool viewable = false;
    if (!d->geometry(window, &bounds, &viewable) || !viewable)
        return false;
    if (d->hasComposite) {
        // Automatic redirection keeps the window on screen as before and gives
        // its whole picture, covered or partly off screen.
        if (!d->redirected.contains(window)) {
            xcb_composite_redirect_window(d->conn, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            d->redirected.insert(window);
        }
        // A fresh name is taken for each grab: a pixmap named earlier stays tied to the old
        // storage once the window is resized.
        const xcb_pixmap_t pixmap = xcb_generate_id(d->conn);
        Reply<xcb_generic_error_t> err(
            xcb_request_check(d->conn, xcb_composite_name_window_pixmap_checked(d->conn, window, pixmap)));
        if (!err) {
            const bool ok = d->grab(pixmap, 0, 0, bounds.width(), bounds.height(), out);
            // Freed whether or not the grab worked, or each call would leave a pixmap on the
            // server.
            xcb_free_pixmap(d->conn, pixmap);
            if (ok)
                return true;
        }
    }
    // Only the part on screen can be read from the window itself.
    const QRect onScreen = bounds & QRect(QPoint(0, 0), screenSize());
    // Turns the visible part into window coordinates. A window 800 wide at x = -100 has its
    // visible part at x = 0, 700 wide, so reading starts at 0 - (-100) = 100. With no part on
    // screen the size is empty and grab() returns false.
    return d->grab(window, onScreen.x() - bounds.x(), onScreen.y() - bounds.y(), onScreen.width(),
                   onScreen.height(), out);
}

QList<X11WindowInfo> X11Desktop::listWindows(bool all)
{
    QList<X11WindowInfo> list;
    if (!isOpen())
        return list;
    QList<uint32_t> ids;
    const QByteArray clients = d->property(d->screen->root, d->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (!clients.isEmpty()) {
        const auto* w = reinterpret_cast<const xcb_window_t*>(clients.constData());
        // The property value is a packed array of 32-bit window ids.
        for (int i = 0; i < clients.size() / int(sizeof(xcb_window_t)); ++i)
            ids << w[i];
    } else {
        for (uint32_t top : d->children(d->screen->root)) {
            QRect bounds;
            bool viewable = false, overrideRedirect = false;
            if (!d->geometry(top, &bounds, &viewable, &overrideRedirect) || overrideRedirect)
                continue; // menus and tool tips
            if (const uint32_t client = d->clientOf(top))
                ids << client;
        }
    }
    for (uint32_t id : ids) {
        if (d->isDesktopElement(id))
            continue;
        X11WindowInfo info;
        // The window may have closed since its id was collected; it is left out and the rest are
        // still listed.
        if (!d->describe(id, &info))
            continue;
        if (!all && !info.viewable)
            continue;
        list << info;
    }
    return list;
}

bool X11Desktop::windowInfo(uint32_t window, X11WindowInfo* info)
{
    return isOpen() && window != 0 && d->describe(window, info);
}

bool X11Desktop::queryPointer(QPoint* position, bool* leftDown)
{
    if (!isOpen())
        return false;
    Reply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(d->conn, xcb_query_pointer(d->conn, d->screen->root), nullptr));
    if (!r)
        return false;
    // Either output may be null when the caller wants just the other one.
    if (position)
        *position = QPoint(r->root_x, r->root_y);
    if (leftDown)
        *leftDown = (r->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
    return true;
}

bool X11Desktop::windowOrigin(uint32_t window, QPoint* origin)
{
    if (!isOpen())
        return false;
    Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
        d->conn, xcb_translate_coordinates(d->conn, window, d->screen->root, 0, 0), nullptr));
    if (!t)
        return false;
    *origin = QPoint(t->dst_x, t->dst_y);
    return true;
}

bool X11Desktop::cursorImage(X11CursorImage* out)
{
    if (!isOpen() || !d->hasXfixes)
        return false;
    Reply<xcb_xfixes_get_cursor_image_reply_t> r(
        xcb_xfixes_get_cursor_image_reply(d->conn, xcb_xfixes_get_cursor_image(d->conn), nullptr));
    if (!r || r->width == 0 || r->height == 0)
        return false;
    out->position = QPoint(r->x, r->y);
    out->hotspot = QPoint(r->xhot, r->yhot);
    out->size = QSize(r->width, r->height);
    const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    // Copied because the pixels lie inside the reply, which is freed on return.
    out->argb.assign(px, px + size_t(r->width) * r->height);
    return true;
}

bool X11Desktop::compositing()
{
    if (!isOpen())
        return false;
    // A compositing manager announces itself by owning a selection named after the screen,
    // _NET_WM_CM_S0 for screen 0.
    const QByteArray name = QByteArray("_NET_WM_CM_S") + QByteArray::number(d->screenNumber);
    Reply<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(
        d->conn, xcb_get_selection_owner(d->conn, d->atom(name.constData())), nullptr));
    return r && r->owner != XCB_NONE;
}

void X11Desktop::warpPointer(QPoint position)
{
    if (!isOpen())
        return;
    // With the root as destination the coordinates are absolute. The request is only queued here;
    // waiting for the reply below also sends it.
    xcb_warp_pointer(d->conn, XCB_NONE, d->screen->root, 0, 0, 0, 0, int16_t(position.x()), int16_t(position.y()));
    // A round trip: the move has happened when this returns.
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(d->conn, xcb_get_input_focus(d->conn), nullptr));
}
