// The frame that the window system draws around a top-level window or dialog: only the buttons
// and functions its style asks for. Qt says so to an X window manager through the Motif hints,
// but when a window asks for none of close, minimise and maximise it leaves every function on,
// so that a dialog without a system menu still got a close box that did nothing. On X the
// driver writes the hints itself.
#include "w16/display/qt/qt_driver.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace w16::qt {

namespace {
// The Motif window manager hints, as window managers read them.
enum : uint32_t { kHintFunctions = 1, kHintDecorations = 2 };
enum : uint32_t {
    kFuncResize = 2,
    kFuncMove = 4,
    kFuncMinimize = 8,
    kFuncMaximize = 16,
    kFuncClose = 32
};
enum : uint32_t {
    kDecorBorder = 2,
    kDecorResize = 4,
    kDecorTitle = 8,
    kDecorMenu = 16,
    kDecorMinimize = 32,
    kDecorMaximize = 64
};
} // namespace

Qt::WindowFlags FrameFlags(DWORD style, bool dialog) {
    Qt::WindowFlags flags = (dialog ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    else if (!(style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)))
        flags |= Qt::FramelessWindowHint;
    if (style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

void ApplyFrameHints(QWidget* window, DWORD style) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    const char* name = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)std::strlen(name), name), nullptr);
    if (!atom) return;
    bool titled = (style & WS_CAPTION) == WS_CAPTION;
    bool framed = titled || (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME));
    uint32_t functions = kFuncMove, decorations = 0;
    if (style & WS_THICKFRAME) functions |= kFuncResize, decorations |= kDecorResize;
    if (framed) decorations |= kDecorBorder;
    if (titled) decorations |= kDecorTitle;
    if (titled && (style & WS_SYSMENU)) functions |= kFuncClose, decorations |= kDecorMenu;
    if (titled && (style & WS_MINIMIZEBOX))
        functions |= kFuncMinimize, decorations |= kDecorMinimize;
    if (titled && (style & WS_MAXIMIZEBOX))
        functions |= kFuncMaximize, decorations |= kDecorMaximize;
    uint32_t hints[5] = {kHintFunctions | kHintDecorations, functions, decorations, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, (xcb_window_t)window->winId(), atom->atom,
                        atom->atom, 32, 5, hints);
    xcb_flush(c);
    std::free(atom);
}

namespace {

xcb_connection_t* XConnection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)std::strlen(name), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

xcb_window_t Root(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

} // namespace

unsigned long ActiveXWindow() {
    xcb_connection_t* c = XConnection();
    if (!c) return 0;
    xcb_atom_t active = Atom(c, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE) return 0;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, Root(c), active, XCB_ATOM_WINDOW, 0, 1), nullptr);
    unsigned long window = 0;
    if (reply && xcb_get_property_value_length(reply) >= 4)
        window = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return window;
}

void ActivateXWindow(unsigned long window) {
    xcb_connection_t* c = XConnection();
    if (!c || !window) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = (xcb_window_t)window;
    event.type = Atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2; // from a pager or task bar: the manager does as asked
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, Root(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

} // namespace w16::qt
