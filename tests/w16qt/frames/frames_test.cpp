// Window frames on a real X server: the hints a window manager reads give each window and
// dialog only the frame buttons and functions its style asks for, and the close box of a
// dialog with a system menu is its Cancel. Run under Xvfb on Qt's xcb platform.
#include "qt_fixture.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace w16qt;

namespace {

enum : uint32_t { kMove = 4, kResize = 2, kMinimize = 8, kMaximize = 16, kClose = 32 };

// The functions a window manager may offer for the window (all of them when the hints say
// nothing), read back from the X server.
uint32_t FrameFunctions(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const char* name = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)std::strlen(name), name), nullptr);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, (xcb_window_t)window->winId(), atom->atom, atom->atom, 0, 5),
        nullptr);
    std::free(atom);
    uint32_t functions = 0x3F;
    if (reply && xcb_get_property_value_length(reply) >= 8) {
        auto* hints = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        if (hints[0] & 1) functions = hints[1] & 0x3E;
    }
    std::free(reply);
    return functions;
}

BOOL CancelRecorder(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().push_back({dialog, message, wParam, lParam});
    return message == WM_INITDIALOG;
}

const char* kDialogs = R"(
STEP DIALOG 6, 18, 200, 60
STYLE WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | DS_SETFONT
CAPTION "Atom Single Step"
FONT 7, "Small Fonts"
BEGIN
  DEFPUSHBUTTON "Step", 4176, 4, 40, 40, 14, WS_TABSTOP
END

ABOUT DIALOG 6, 18, 200, 60
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_SETFONT
CAPTION "About"
FONT 8, "MS Sans Serif"
BEGIN
  DEFPUSHBUTTON "OK", 1, 4, 40, 40, 14
END

SMALL DIALOG 6, 18, 200, 60
STYLE WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT
CAPTION "Minimisable"
FONT 8, "MS Sans Serif"
BEGIN
  DEFPUSHBUTTON "OK", 1, 4, 40, 40, 14
END
)";

class QtFrames : public QtTest {
  protected:
    const char* Resources() override { return kDialogs; }
};

TEST_F(QtFrames, EachFrameOffersOnlyWhatItsStyleAsksFor) {
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    struct Case {
        const char* what;
        const char* dialog; // a template, or null for a window of `style`
        DWORD style;
        uint32_t functions;
    } cases[] = {
        {"main window", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
         kMove | kResize | kMinimize | kMaximize | kClose},
        {"caption and system menu only", nullptr, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
         kMove | kClose},
        {"caption and a fixed frame", nullptr, WS_OVERLAPPED | WS_CAPTION, kMove},
        {"single-step dialog: no system menu, so no close box", "STEP", 0, kMove},
        {"modal dialog with a system menu", "ABOUT", 0, kMove | kClose},
        {"dialog with a minimise box", "SMALL", 0, kMove | kMinimize | kClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND h = c.dialog ? CreateDialog(instance, c.dialog, 0, CancelRecorder)
                          : MakeWindow(c.what, c.style);
        ASSERT_NE(h, 0);
        Settle();
        EXPECT_EQ(FrameFunctions(Window(h)), c.functions);
        DestroyWindow(h);
        Settle();
    }
}

TEST_F(QtFrames, CloseBoxOfADialogIsItsCancel) {
    HWND about = CreateDialog(instance, "ABOUT", 0, CancelRecorder);
    Settle();
    Log().clear();
    Window(about)->close(); // as the window manager's close box asks
    Settle();
    bool cancelled = false;
    for (const Seen& s : SeenOf(WM_COMMAND))
        cancelled = cancelled || s.wParam == IDCANCEL;
    EXPECT_TRUE(cancelled);
    DestroyWindow(about);
}

} // namespace
