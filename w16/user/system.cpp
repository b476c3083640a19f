// The core's state: start, reset, handles, and the small helpers every part uses.
#include "w16/display/driver.h"
#include "w16/testing.h"
#include "w16/user/core.h"

#include <cctype>
#include <cstdio>

namespace w16 {

// Runs on the one shared state that Sys() returns: windows, classes, menus, fonts, icons, queue
// and timers. StartSystem first clears whatever ran before, then parses the resource script, and
// only then installs the driver and registers the system classes. ResetSystem empties the state
// but keeps driver and resources, while StopSystem drops those too. The helpers between them hand
// out handles, look windows up and walk parent links, with Find as the common lookup. The W16Test
// functions at the end drive the same start and reset on the headless driver.
WORD NewHandle() {
    System& s = Sys();
    // 65536 tries visit every 16-bit number once, so the 0 at the end means that all are taken.
    for (int tries = 0; tries < 0x10000; tries++) {
        WORD h = s.nextHandle++;
        // After 0xFFFF the count goes on at 0x20, so 0 stays free to mean no handle.
        if (s.nextHandle == 0) s.nextHandle = 0x20;
        if (h < 0x20) continue;
        if (s.windows.count(h) || s.menus.count(h) || s.fonts.count(h) || s.dcs.count(h) ||
            s.icons.count(h) || h == s.arrow)
            continue;
        return h;
    }
    return 0;
}

// Counts on the steady clock, so setting the wall clock does not disturb it. The 32-bit result
// wraps after about 49.7 days.
DWORD Now() {
    return (DWORD)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - Sys().start)
        .count();
}

// The same window is looked up over and over (a log adds a line: a dozen calls on its window),
// so the last one found is kept; forgetting a window drops it.
Window* Find(HWND hwnd) {
    if (!hwnd) return nullptr;
    System& s = Sys();
    if (hwnd == s.lastFound) return s.lastWindow;
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end()) return nullptr;
    s.lastFound = hwnd;
    s.lastWindow = it->second.get();
    return s.lastWindow;
}

HWND TopLevelOf(HWND hwnd) {
    Window* w = Find(hwnd);
    while (w && (w->kind == NativeKind::Control || w->kind == NativeKind::Child)) {
        Window* p = Find(w->parent);
        // With the parent gone, the last window reached is the answer, not 0.
        if (!p) break;
        w = p;
    }
    return w ? w->hwnd : 0;
}

bool IsChildOf(HWND parent, HWND hwnd) {
    for (Window* w = Find(hwnd); w; w = Find(w->parent)) {
        // Tested before the kind, so a top-level parent can match; hwnd itself also counts as a
        // match.
        if (w->hwnd == parent) return true;
        if (w->kind != NativeKind::Control && w->kind != NativeKind::Child) break;
    }
    return false;
}

// Adds up offsets along the parents. A top-level window at left 100 with a frame of 4 and a
// control at 10 gives 104 + 10 = 114.
POINT ClientOrigin(HWND hwnd) {
    POINT p{0, 0};
    Window* w = Find(hwnd);
    if (!w) return p;
    if (w->kind == NativeKind::Control || w->kind == NativeKind::Child) {
        POINT o = ClientOrigin(w->parent);
        p.x = (int16_t)(o.x + w->rect.left);
        p.y = (int16_t)(o.y + w->rect.top);
    } else {
        p.x = (int16_t)(w->rect.left + w->frame.left);
        p.y = (int16_t)(w->rect.top + w->frame.top);
    }
    return p;
}

NativeWindow DescribeWindow(const Window& w) {
    NativeWindow n;
    n.hwnd = w.hwnd;
    n.parent = (w.kind == NativeKind::Control || w.kind == NativeKind::Child) ? w.parent : 0;
    n.owner = w.owner;
    n.kind = w.kind;
    n.control = w.control;
    auto it = Sys().classes.find(w.classKey);
    // A window can outlive its class entry; the key then stands in for the name.
    n.className = it != Sys().classes.end() ? it->second.name : w.classKey;
    n.text = w.text;
    n.style = w.style;
    n.id = w.id;
    n.rect = w.rect;
    n.main = w.hwnd == Sys().main;
    return n;
}

void CopyText(const std::string& text, LPSTR out, int size) {
    if (!out || size <= 0) return;
    // Leaves room for the closing zero: "Hello" with size 5 is cut to "Hell".
    size_t n = text.size() < (size_t)(size - 1) ? text.size() : (size_t)(size - 1);
    text.copy(out, n);
    out[n] = 0;
}

namespace {
// Lower case of Windows-1252: A-Z and the accented capitals.
unsigned char LowerByte(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return (unsigned char)(c + 32);
    // 0xD7 is the multiplication sign, which has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return (unsigned char)(c + 32);
    if (c == 0x8A || c == 0x8C || c == 0x8E) return (unsigned char)(c + 16);
    if (c == 0x9F) return 0xFF;
    return c;
}
} // namespace

// Compares unsigned bytes, so accented letters sort after a-z. A text that is the start of a
// longer one comes first: "AB" against "abc" gives -1.
int TextCompareNoCase(const std::string& a, const std::string& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char x = LowerByte((unsigned char)a[i]), y = LowerByte((unsigned char)b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartSystem(std::unique_ptr<Driver> driver, const char* resourceScript, std::string& error) {
    StopSystem();
    Resources resources;
    // On failure the system stays stopped, and the driver passed in is freed with the parameter.
    if (!ParseResources(resourceScript, resources, error)) {
        error = "resource script " + error;
        return false;
    }
    System& s = Sys();
    s.resources = std::move(resources);
    s.driver = std::move(driver);
    s.start = std::chrono::steady_clock::now();
    RegisterSystemClasses();
    return true;
}

void ResetSystem() {
    System& s = Sys();
    // DestroyWindow runs window procedures, so windows go while classes, menus and fonts still
    // exist.
    if (s.driver) {
        // Top-level windows, newest first; each takes its owned windows and children along.
        for (int guard = 0; guard < 100000; guard++) {
            HWND victim = 0;
            // Searched afresh each round, because a destroy can remove other entries from the
            // order and invalidate iterators.
            for (auto it = s.order.rbegin(); it != s.order.rend(); ++it) {
                Window* w = Find(*it);
                if (w && !w->destroying &&
                    (w->kind == NativeKind::TopLevel || w->kind == NativeKind::Dialog)) {
                    victim = *it;
                    break;
                }
            }
            if (!victim) break;
            DestroyWindow(victim);
        }
    }
    s.windows.clear();
    // Enough to disable the cached pointer, since Find returns early for 0.
    s.lastFound = 0;
    s.order.clear();
    s.classes.clear();
    s.menus.clear();
    s.fonts.clear();
    s.dcs.clear();
    s.icons.clear();
    s.iconByName.clear();
    s.arrow = 0;
    s.stockFonts[0] = s.stockFonts[1] = 0;
    ResetClipboard();
    s.registeredMessages.clear();
    s.queue.clear();
    s.quit = false;
    s.quitCode = 0;
    s.timers.clear();
    s.watches.clear();
    s.hooks.clear();
    s.focus = s.active = s.main = 0;
    for (bool& k : s.keys)
        k = false;
    s.mouseHeld = false;
    // The system classes went with the rest, and a running system needs them back.
    if (s.driver) RegisterSystemClasses();
}

void StopSystem() {
    ResetSystem();
    System& s = Sys();
    s.driver.reset();
    s.resources = Resources{};
    // ResetSystem still saw a driver and may have registered the system classes again.
    s.classes.clear();
}

HWND MainWindow() {
    // The stored handle may name a destroyed window, so it is checked first.
    return Find(Sys().main) ? Sys().main : 0;
}
HWND ActiveWindow() {
    return Find(Sys().active) ? Sys().active : 0;
}

// A disabled parent blocks its controls too. The walk ends at the first window that is not a
// child; an unknown handle or a missing parent gives false.
bool IsEnabledForInput(HWND hwnd) {
    for (Window* w = Find(hwnd); w; w = Find(w->parent)) {
        if (!w->enabled || w->destroying) return false;
        if (w->kind != NativeKind::Control && w->kind != NativeKind::Child) return true;
    }
    return false;
}

} // namespace w16

HINSTANCE W16TestStart(const char* resourceScript) {
    std::string error;
    if (!w16::StartSystem(w16::MakeDriver("headless", error), resourceScript ? resourceScript : "",
                          error)) {
        std::fprintf(stderr, "w16: %s\n", error.c_str());
        return 0;
    }
    return 1;
}

void W16TestReset(void) {
    w16::ResetSystem();
}

HWND W16TestMainWindow(HINSTANCE instance, const char* title, WNDPROC proc) {
    // One class per procedure: a second call with another procedure must not get the first one.
    static int classes = 0;
    char name[32];
    std::snprintf(name, sizeof name, "W16TestMain%d", ++classes);
    WNDCLASS wc = {};
    wc.lpfnWndProc = proc ? proc : DefWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    if (!RegisterClass(&wc)) return 0;
    // The style lacks WS_VISIBLE, so a test that needs the window shown calls ShowWindow itself.
    return CreateWindow(name, title, WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, 0, 0, instance, nullptr);
}
