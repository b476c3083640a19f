// The state of the w16 core (USER and GDI) and the helpers its parts share. Not for programs.
#pragma once
#include "w16/display/driver.h"
#include "w16/user/resources.h"
#include "w16/windows.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace w16 {

// Private messages of the system classes.
#define WM_W16_PICK (WM_USER + 0x3F01) // to a list box or combo box: the user picked item wParam

struct ListItem {
    std::string text;
    LPARAM data = 0;
    bool selected = false;
};

struct ScrollBar {
    int minPos = 0, maxPos = 0, pos = 0;
    bool Visible() const { return maxPos > minPos; }
};

struct Window {
    HWND hwnd = 0;
    std::string classKey; // upper-cased class name
    WNDPROC proc = nullptr;
    DWORD style = 0;
    std::string text;
    int id = 0;
    HWND parent = 0, owner = 0;
    HMENU menu = 0;
    NativeKind kind = NativeKind::TopLevel;
    ControlKind control = ControlKind::None;
    HINSTANCE instance = 0;
    RECT rect{}; // TopLevel/Dialog: screen; Control/Child: the parent's client coordinates
    FrameInsets frame;
    bool visible = false, enabled = true, destroying = false;
    std::vector<HWND> children; // in creation order: the template order of a dialog
    std::vector<BYTE> extra;

    // update region, kept as one rectangle
    bool invalid = false, erase = false;
    RECT update{};

    ScrollBar bars[2];

    // controls
    std::vector<ListItem> items;
    int current = -1;
    HICON icon = 0;
    bool pressed = false;
    bool checked = false; // a check box or radio button
    int textLimit = 0;    // an edit control's most characters (0: the system's)

    // dialogs
    std::string templateName; // the template's name as written, when it has one (not a number)
    DLGPROC dialogProc = nullptr;
    bool ended = false;
    int result = 0;
    bool modal = false, ownerDisabled = false;
    HWND savedFocus = 0;
    TEXTMETRIC dialogFont{};

    int ClientWidth() const { return rect.right - rect.left - frame.left - frame.right; }
    int ClientHeight() const { return rect.bottom - rect.top - frame.top - frame.bottom; }
};

struct WindowClass {
    std::string name;
    WNDCLASS wc{};
    std::string menuName; // wc.lpszMenuName kept alive
    bool menuIsNumber = false;
    bool system = false;
    ControlKind control = ControlKind::None;
    ATOM atom = 0;
};

struct MenuItem {
    std::string text;
    UINT id = 0;
    UINT flags = 0; // MF_CHECKED, MF_GRAYED, MF_SEPARATOR, MF_POPUP
    HMENU popup = 0;
};

struct Menu {
    std::vector<MenuItem> items;
    HMENU parent = 0;
    HWND window = 0; // the window whose bar it is
};

struct Font {
    LOGFONT logFont{};
    TEXTMETRIC metrics{};
    bool stock = false;
};

struct DeviceContext {
    HWND hwnd = 0;
    HFONT font = 0;
    COLORREF text = 0, background = 0x00FFFFFF;
    int mode = OPAQUE;
    RECT clip{}; // client coordinates
    bool paint = false;
};

struct Icon {
    IconImage image{};
};

struct Timer {
    HWND hwnd = 0;
    UINT id = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    std::chrono::steady_clock::time_point next;
};

struct Watch {
    UINT id = 0;
    HWND hwnd = 0;
    int fd = -1;
};

struct Hook {
    HHOOK id = 0;
    HOOKPROC proc = nullptr;
};

struct System {
    std::unique_ptr<Driver> driver;
    Resources resources;
    std::map<HWND, std::unique_ptr<Window>> windows; // change it only through the calls below
    HWND lastFound = 0;                              // Find's last answer, while it lives
    Window* lastWindow = nullptr;
    std::vector<HWND> order; // every window in creation order
    std::map<std::string, WindowClass> classes;
    std::map<HMENU, Menu> menus;
    std::map<HFONT, Font> fonts;
    std::map<HDC, DeviceContext> dcs;
    std::map<HICON, Icon> icons;
    std::map<ResName, HICON> iconByName;
    HCURSOR arrow = 0;
    HFONT stockFonts[2] = {0, 0};
    std::deque<MSG> queue;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    std::vector<Watch> watches;
    std::vector<Hook> hooks; // message filters, oldest first
    WORD nextHook = 1;
    WORD nextWatch = 1, nextTimer = 1;
    ATOM nextAtom = 0xC000;
    std::map<std::string, UINT> registeredMessages; // by name in lower case
    bool clipboardOpen = false;
    HGLOBAL clipboardBlock = 0; // the text block the clipboard holds, the system's
    std::string clipboardBytes; // what that block holds
    HWND focus = 0, active = 0, main = 0;
    bool keys[256] = {};
    bool mouseHeld = false; // the left button is down
    WORD nextHandle = 0x20;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Inline, since nearly every call of the system asks for it, some many times over.
inline System& Sys() {
    static System system;
    return system;
}
inline bool Running() { // a driver is in place
    return Sys().driver != nullptr;
}
inline Driver& Drv() {
    return *Sys().driver;
}
WORD NewHandle(); // a 16-bit handle no object of any kind holds now

// The next 16-bit id from `next` on (low to 0xFFFF, round again) that no live holder has, so
// that a program running for days never gets an id twice while its first holder lives; 0 when
// every one is taken.
template <class Held> WORD FreeId(WORD& next, WORD low, Held held) {
    for (unsigned tries = 0; tries <= 0xFFFFu - low; tries++) {
        WORD id = next < low ? low : next;
        next = id == 0xFFFF ? low : (WORD)(id + 1);
        if (!held(id)) return id;
    }
    return 0;
}
// The same for a list of things that each hold an id from 1 up (watches, message filters).
template <class Item> WORD FreeIdAmong(WORD& next, const std::vector<Item>& items) {
    return FreeId(next, 1, [&](WORD taken) {
        return std::any_of(items.begin(), items.end(),
                           [&](const Item& held) { return held.id == taken; });
    });
}

// The end that the system asks for by a signal (see ending.cpp). CatchEndSignals is called by
// the process entry; the loop watches EndSignalFd (-1 when nothing is caught) and calls
// TakeEndSignal when it is readable. Once the end has begun, NobodyToAnswer holds and a message
// box is answered by AnswerUnattended (its text to stderr) instead of being shown.
void CatchEndSignals();
int EndSignalFd();
void TakeEndSignal();
bool NobodyToAnswer();
int AnswerUnattended(LPCSTR text, LPCSTR caption, UINT style);

// Starts the core on a driver with the program's resource script; false with the error.
bool StartSystem(std::unique_ptr<Driver> driver, const char* resourceScript, std::string& error);
void ResetClipboard(); // closed, its block freed
void ResetSystem();    // every window destroyed, every object and queued message dropped
void StopSystem();     // ResetSystem, then the driver is dropped

Window* Find(HWND hwnd);          // null for anything that is not a live window
RECT ClientRect(const Window& w); // what GetClientRect gives for the window
HWND TopLevelOf(HWND hwnd);
bool IsChildOf(HWND parent, HWND hwnd); // hwnd is parent or lies below it
POINT ClientOrigin(HWND hwnd);          // screen position of the client area's top left
NativeWindow DescribeWindow(const Window& w);
DWORD Now(); // milliseconds since start

// Parts of USER that call each other.
void RegisterSystemClasses();
LRESULT DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void Activate(HWND hwnd);         // the top-level window or dialog becomes active
void ActivateAfter(HWND leaving); // the active window goes away: its owner or the main window
void PushMenu(HWND hwnd);         // the driver gets the window's menu bar again
void MenuChanged(HMENU menu);     // the window whose bar holds the menu gets it again
void DestroyMenuTree(HMENU menu);
HICON IconFor(const ResName& name); // loaded once, shared
const IconImage* IconImageOf(HICON icon);
void DropWindowMessages(HWND hwnd);
HWND NextTabStop(HWND dialog, HWND from, bool backwards);
// A dialog from a template the system holds itself (a common dialog's), as CreateDialogParam
// makes one from the program's.
void CommDlgSetError(DWORD error); // what CommDlgExtendedError gives next
// templateName: the name it goes by (null for none).
HWND MakeDialogOf(const DialogTemplate& t, LPCSTR templateName, HINSTANCE instance, HWND owner,
                  DLGPROC proc, LPARAM param, bool modal);
void NotifyParent(HWND control, WORD code);
bool EditTextChanged(HWND edit, const std::string& text); // the person's text, cut to the limit
void SendSize(HWND hwnd);
COLORREF BrushColour(HBRUSH brush, bool& any);
// What WM_ERASEBKGND with this device context fills: its paint area, not the whole client area.
RECT EraseArea(HWND hwnd, HDC dc);
HFONT StockFont(int index);
const Font* FontOf(HFONT font);                              // null when not a font
void CopyText(const std::string& text, LPSTR out, int size); // cut to size - 1, terminated
int TextCompareNoCase(const std::string& a, const std::string& b);

} // namespace w16
