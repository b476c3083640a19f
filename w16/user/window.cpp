// Window classes and windows: creation, destruction, geometry, texts, focus and activation.
#include "w16/user/core.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace w16;

namespace {

// Keeps the emulated windows and their classes in the shared state behind Sys() and mirrors each
// change to the driver behind Drv(). Classes are found by a normalised name key; CreateWindowOf
// builds a Window from its class, enters it in the tables and only then sends WM_CREATE, while
// DestroyWindow undoes this in reverse. SendMessage runs window procedures that may destroy
// windows, so handles are looked up again with Find after such calls. Showing, hiding and
// destroying windows lead into Activate or ActivateAfter, which pick the active window and pass
// the keyboard on through SetFocus.
std::string ClassKey(LPCSTR name) {
    std::string key;
    if (!name) return key;
    // A numbered name becomes "#" and its decimal value, so 5 gives "#5", the same key as the text
    // "#5". Text names are uppercased below, which makes lookups ignore case.
    if (IS_INTRESOURCE(name)) return "#" + std::to_string((WORD)(uintptr_t)name);
    for (const char* p = name; *p; p++)
        key += (char)std::toupper((unsigned char)*p);
    return key;
}

// Returns a pointer to the entry in the shared map, not a copy, or null for an unknown name.
WindowClass* FindClass(LPCSTR name) {
    auto& classes = Sys().classes;
    auto it = classes.find(ClassKey(name));
    return it == classes.end() ? nullptr : &it->second;
}

// Replaces CW_USEDEFAULT in place with values from the driver's rectangle. With a rectangle of 20,
// 30, 420, 330, a default x and zero size give position 20, 30 and size 400 by 300.
void DefaultPlacement(int& x, int& y, int& width, int& height) {
    RECT r = Drv().DefaultPlacement();
    // Has to be worked out before x is overwritten below, because a zero size counts as default
    // only together with a default x.
    bool defaultSize = width == CW_USEDEFAULT || (x == CW_USEDEFAULT && width == 0 && height == 0);
    if (x == CW_USEDEFAULT) {
        x = r.left;
        y = r.top;
    } else if (y == CW_USEDEFAULT) {
        y = r.top;
    }
    if (defaultSize) {
        width = r.right - r.left;
        height = r.bottom - r.top;
    }
}

} // namespace

namespace w16 {

HWND CreateWindowOf(NativeKind forced, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param, DLGPROC dialogProc);

// Returns 0 for an unknown class, a child without a living parent, no free handle, a WM_CREATE
// answered with -1, or a window that is gone by the end. The forced kind counts only without
// WS_CHILD; children take their kind from the class.
HWND CreateWindowOf(NativeKind forced, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param, DLGPROC dialogProc) {
    if (!Running()) return 0;
    WindowClass* cls = FindClass(className);
    if (!cls) return 0;
    bool child = (style & WS_CHILD) != 0;
    if (child && !Find(parent)) return 0;
    HWND hwnd = NewHandle();
    if (!hwnd) return 0;

    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->hwnd = hwnd;
    // For a class registered by number the stored name is already "#n", so making the key again
    // leaves it unchanged.
    w->classKey = ClassKey(cls->name.c_str());
    w->proc = cls->wc.lpfnWndProc;
    // WS_VISIBLE is held back here and added by ShowWindow; the style argument still decides at
    // the end whether to show the window.
    w->style = style & ~WS_VISIBLE;
    w->text = title ? title : "";
    w->instance = instance;
    w->control = cls->control;
    // The extra bytes start as zero, and a negative count gives none.
    w->extra.assign(cls->wc.cbWndExtra > 0 ? (size_t)cls->wc.cbWndExtra : 0, 0);
    if (child) {
        w->kind = cls->system ? NativeKind::Control : NativeKind::Child;
        w->parent = parent;
        // A child has no menu, so the menu argument carries its id, sign-extended from 16 bits:
        // 0xFFFF becomes -1.
        w->id = (int)(int16_t)(WORD)menu;
        // Stored as edges relative to the parent's client area: x 10 with width 80 gives left 10
        // and right 90.
        w->rect = RECT{(int16_t)x, (int16_t)y, (int16_t)(x + width), (int16_t)(y + height)};
    } else {
        w->kind = forced;
        w->owner = TopLevelOf(parent);
        bool hasMenu = false;
        if (forced == NativeKind::TopLevel) {
            // The class menu is loaded only if the caller passed none. Its name is kept as text,
            // so a numbered one is turned back into a number first.
            if (!menu && !cls->menuName.empty())
                menu =
                    LoadMenu(cls->wc.hInstance,
                             cls->menuIsNumber ? MAKEINTRESOURCE(std::atoi(cls->menuName.c_str()))
                                               : cls->menuName.c_str());
            if (menu && Sys().menus.count(menu)) {
                w->menu = menu;
                // Ties the menu to this window; DestroyWindow follows the tie and destroys the
                // menu along with it.
                Sys().menus[menu].window = hwnd;
                hasMenu = true;
            }
            DefaultPlacement(x, y, width, height);
        }
        // The frame depends on whether there is a menu, so the menu must be settled before this.
        w->frame = Drv().Frame(style, hasMenu);
        w->rect = RECT{(int16_t)x, (int16_t)y, (int16_t)(x + width), (int16_t)(y + height)};
    }
    if (style & WS_DISABLED) w->enabled = false;
    if (style & WS_VSCROLL) w->bars[SB_VERT].maxPos = 100;
    if (style & WS_HSCROLL) w->bars[SB_HORZ].maxPos = 100;
    w->dialogProc = nullptr;

    // The map now owns the Window and w stays good until the entry is erased. The entry must exist
    // before any message is sent, as Find works from this map.
    Sys().windows[hwnd] = std::move(owned);
    Sys().order.push_back(hwnd);
    if (child) Find(parent)->children.push_back(hwnd);
    // The first top-level window becomes the main one, and a later one takes over only when no
    // main window is left.
    if (w->kind == NativeKind::TopLevel && !Find(Sys().main)) Sys().main = hwnd;

    Drv().Create(DescribeWindow(*w));
    if (w->menu) PushMenu(hwnd);
    if (w->kind == NativeKind::TopLevel && cls->wc.hIcon)
        Drv().SetIcon(hwnd, IconImageOf(cls->wc.hIcon));
    for (int bar = 0; bar < 2; bar++)
        if (w->bars[bar].Visible())
            Drv().SetScrollBar(hwnd, bar, true, w->bars[bar].minPos, w->bars[bar].maxPos, 0);
    if (!w->enabled) Drv().Enable(hwnd, false);
    (void)dialogProc; // set by the dialog code once the window stands, so WM_CREATE stays its own

    // The window procedure gets the resolved position, size and menu, but the caller's full style,
    // including WS_VISIBLE.
    CREATESTRUCT cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cy = (int16_t)height;
    cs.cx = (int16_t)width;
    cs.y = (int16_t)y;
    cs.x = (int16_t)x;
    cs.style = (LONG)style;
    cs.lpszName = title;
    cs.lpszClass = className;
    if (SendMessage(hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    // The procedure may have destroyed its own window without answering -1.
    if (!Find(hwnd)) return 0;
    SendSize(hwnd);
    // Dialogs are not shown here even when WS_VISIBLE is set. SendSize also runs the procedure,
    // hence the second lookup.
    if ((style & WS_VISIBLE) && Find(hwnd) && forced != NativeKind::Dialog)
        ShowWindow(hwnd, SW_SHOW);
    return Find(hwnd) ? hwnd : 0;
}

// Packs the client size with the width in the low word and the height in the high word: 200 by 100
// gives 6553800. Negative sizes become 0 so they cannot spill into the packed value. Children use
// their whole rectangle, as they have no frame here.
void SendSize(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return;
    int cw = w->kind == NativeKind::Control || w->kind == NativeKind::Child
                 ? w->rect.right - w->rect.left
                 : w->ClientWidth();
    int ch = w->kind == NativeKind::Control || w->kind == NativeKind::Child
                 ? w->rect.bottom - w->rect.top
                 : w->ClientHeight();
    SendMessage(hwnd, WM_SIZE, 0, MAKELONG(cw < 0 ? 0 : cw, ch < 0 ? 0 : ch));
}

// Makes the window active, telling the driver only on a change, then moves the focus into it.
// Missing windows and those being destroyed are ignored.
void Activate(HWND hwnd) {
    System& s = Sys();
    Window* w = Find(hwnd);
    if (!w || w->destroying) return;
    if (s.active != hwnd) {
        s.active = hwnd;
        Drv().SetActive(hwnd);
    }
    // A focus already inside the window stays where it is.
    if (IsChildOf(hwnd, s.focus)) return;
    HWND target = hwnd;
    // A dialog gets back the control SetFocus last remembered for it, if that is still inside and
    // enabled; otherwise its first tab stop, and failing that the dialog itself.
    if (w->kind == NativeKind::Dialog) {
        if (IsChildOf(hwnd, w->savedFocus) && IsWindowEnabled(w->savedFocus))
            target = w->savedFocus;
        else if (HWND first = NextTabStop(hwnd, 0, false))
            target = first;
    }
    SetFocus(target);
}

// Finds a successor for a window being hidden or destroyed: its owner if visible and enabled,
// otherwise the last such top-level window or dialog in the order list.
void ActivateAfter(HWND leaving) {
    System& s = Sys();
    // A window that holds neither activation nor focus can go without disturbing the others.
    if (s.active != leaving && !IsChildOf(leaving, s.focus)) return;
    Window* w = Find(leaving);
    HWND next = 0;
    if (w) {
        Window* o = Find(w->owner);
        if (o && !o->destroying && o->visible && o->enabled) next = o->hwnd;
    }
    if (!next) {
        for (auto it = s.order.rbegin(); it != s.order.rend(); ++it) {
            Window* c = Find(*it);
            if (c && c->hwnd != leaving && !c->destroying && c->visible && c->enabled &&
                (c->kind == NativeKind::TopLevel || c->kind == NativeKind::Dialog)) {
                next = c->hwnd;
                break;
            }
        }
    }
    // Both are cleared before Activate runs, so SetFocus finds no old focus and sends no
    // WM_KILLFOCUS to the leaving window.
    if (s.active == leaving) s.active = 0;
    if (IsChildOf(leaving, s.focus)) s.focus = 0;
    if (next)
        Activate(next);
    else
        Drv().SetActive(0), Drv().SetFocus(0);
}

} // namespace w16

// ---- Classes.

ATOM RegisterClass(const WNDCLASS* wc) {
    // Returns the new atom, or 0 when the procedure or name is missing, the name is empty or
    // already taken, or no atom is free.
    if (!Running() || !wc || !wc->lpfnWndProc || !wc->lpszClassName) return 0;
    std::string key = ClassKey(wc->lpszClassName);
    if (key.empty() || Sys().classes.count(key)) return 0;
    WindowClass c;
    c.name = IS_INTRESOURCE(wc->lpszClassName) ? key : wc->lpszClassName;
    c.wc = *wc;
    if (wc->lpszMenuName) {
        if (IS_INTRESOURCE(wc->lpszMenuName)) {
            c.menuIsNumber = true;
            c.menuName = std::to_string((WORD)(uintptr_t)wc->lpszMenuName);
        } else {
            c.menuName = wc->lpszMenuName;
        }
    }
    // The names were copied above, so the caller's pointers, which may not outlive the call, are
    // dropped.
    c.wc.lpszMenuName = nullptr;
    c.wc.lpszClassName = nullptr;
    // The callback reports atoms already held by a registered class, which keeps atoms unique.
    c.atom = FreeId(Sys().nextAtom, 0xC000, [](WORD taken) {
        return std::any_of(Sys().classes.begin(), Sys().classes.end(),
                           [&](const auto& held) { return held.second.atom == taken; });
    });
    if (!c.atom) return 0;
    ATOM atom = c.atom;
    Sys().classes[key] = std::move(c);
    return atom;
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE) {
    std::string key = ClassKey(className);
    auto it = Sys().classes.find(key);
    if (it == Sys().classes.end() || it->second.system) return FALSE;
    // A class in use must stay, since its windows keep looking it up by classKey for icons,
    // cursors and background.
    for (auto& [h, w] : Sys().windows)
        if (w->classKey == key) return FALSE;
    Sys().classes.erase(it);
    return TRUE;
}

// Returns the previous value. A new icon is sent at once to each top-level window of the class; an
// index other than the icon or cursor changes nothing and gives 0.
WORD SetClassWord(HWND hwnd, int index, WORD value) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    WindowClass& c = Sys().classes[w->classKey];
    WORD old = 0;
    if (index == GCW_HICON) {
        old = c.wc.hIcon;
        c.wc.hIcon = value;
        for (auto& [h, win] : Sys().windows)
            if (win->classKey == w->classKey && win->kind == NativeKind::TopLevel)
                Drv().SetIcon(h, IconImageOf(value));
    } else if (index == GCW_HCURSOR) {
        old = c.wc.hCursor;
        c.wc.hCursor = value;
    }
    return old;
}

WORD GetClassWord(HWND hwnd, int index) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    const WindowClass& c = Sys().classes[w->classKey];
    if (index == GCW_HICON) return c.wc.hIcon;
    if (index == GCW_HCURSOR) return c.wc.hCursor;
    return 0;
}

// ---- Windows.

HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowOf(NativeKind::TopLevel, className, title, style, x, y, width, height,
                          parent, menu, instance, param, nullptr);
}

// Tears down owned windows, then sends WM_DESTROY, then destroys the children, and last removes
// the window's own records.
BOOL DestroyWindow(HWND hwnd) {
    System& s = Sys();
    Window* w = Find(hwnd);
    if (!w || w->destroying) return FALSE;
    // Guards against re-entry: a DestroyWindow call on the same handle from inside WM_DESTROY
    // returns FALSE.
    w->destroying = true;

    // Owned windows go first, newest first.
    std::vector<HWND> owned;
    // Handles are collected first because each nested DestroyWindow erases from this same list.
    for (HWND h : s.order) {
        Window* o = Find(h);
        if (o && o->owner == hwnd && !o->destroying) owned.push_back(h);
    }
    for (auto it = owned.rbegin(); it != owned.rend(); ++it)
        DestroyWindow(*it);

    if ((w = Find(hwnd)) && w->visible) {
        w->visible = false;
        Drv().Show(hwnd, false);
    }
    // Must come before ActivateAfter, which passes over a disabled owner.
    if (w && w->ownerDisabled) {
        w->ownerDisabled = false; // a modal dialog gives its owner back however it ends
        if (Find(w->owner)) EnableWindow(w->owner, TRUE);
        w = Find(hwnd);
    }
    if (w && (w->kind == NativeKind::TopLevel || w->kind == NativeKind::Dialog))
        ActivateAfter(hwnd);
    else if (IsChildOf(hwnd, s.focus))
        s.focus = 0;

    // Sent while the children still exist, so the procedure can still reach them.
    SendMessage(hwnd, WM_DESTROY, 0, 0);

    if ((w = Find(hwnd))) {
        // Works on a copy, as each child removes itself from the parent's list while it is
        // destroyed.
        std::vector<HWND> children = w->children;
        for (HWND c : children)
            DestroyWindow(c);
    }
    if (!(w = Find(hwnd))) return TRUE;

    // From here on the handle is cleared out of queued messages, timers, watches and the other
    // tables, so they do not refer to a dead window.
    DropWindowMessages(hwnd);
    std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    std::erase_if(s.watches, [&](const Watch& t) { return t.hwnd == hwnd; });
    if (IsChildOf(hwnd, s.focus)) s.focus = 0;
    if (s.active == hwnd) s.active = 0;
    Drv().Destroy(hwnd);
    if (Window* p = Find(w->parent)) std::erase(p->children, hwnd);
    if (w->menu && s.menus.count(w->menu)) {
        s.menus[w->menu].window = 0;
        DestroyMenuTree(w->menu);
    }
    // Device contexts stay in their table and only lose their window.
    for (auto& [h, dc] : s.dcs)
        if (dc.hwnd == hwnd) dc.hwnd = 0;
    if (s.main == hwnd) s.main = 0;
    std::erase(s.order, hwnd);
    if (s.lastFound == hwnd) s.lastFound = 0;
    // Frees the Window, so w must not be used after this.
    s.windows.erase(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return Find(hwnd) != nullptr;
}

// Returns whether the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND hwnd, int show) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    BOOL was = w->visible;
    bool visible = show != SW_HIDE;
    if (visible == (bool)was) {
        // Showing a visible window sends no messages about visibility; it only brings an enabled
        // top-level window or dialog to the front as active.
        if (visible && (w->kind == NativeKind::TopLevel || w->kind == NativeKind::Dialog) &&
            w->enabled && Sys().active != hwnd)
            Activate(hwnd);
        return was;
    }
    w->visible = visible;
    if (visible)
        w->style |= WS_VISIBLE;
    else
        w->style &= ~WS_VISIBLE;
    Drv().Show(hwnd, visible);
    SendMessage(hwnd, WM_SHOWWINDOW, visible, 0);
    // WM_SHOWWINDOW may have destroyed the window; w may be used below only because the handle
    // still exists.
    if (!Find(hwnd)) return was;
    bool top = w->kind == NativeKind::TopLevel || w->kind == NativeKind::Dialog;
    if (visible) {
        InvalidateRect(hwnd, nullptr, TRUE);
        if (top && w->enabled) Activate(hwnd);
    } else if (top) {
        ActivateAfter(hwnd);
    } else if (IsChildOf(hwnd, Sys().focus)) {
        // A hidden child must not keep the keyboard, so its top-level window takes it.
        SetFocus(TopLevelOf(hwnd));
    }
    return was;
}

// Returns whether the window was disabled before: enabling a disabled window gives TRUE, enabling
// it again gives FALSE. WM_ENABLE is sent only on a change.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    BOOL wasDisabled = !w->enabled;
    if ((bool)enable == w->enabled) return wasDisabled;
    w->enabled = enable != 0;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    Drv().Enable(hwnd, enable != 0);
    SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    return wasDisabled;
}

// Looks at the window's own flag only; a disabled parent does not count.
BOOL IsWindowEnabled(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && w->enabled;
}

BOOL IsWindowVisible(HWND hwnd) {
    // Climbs from child to parent and succeeds only if each window up to the first non-child is
    // visible.
    for (Window* w = Find(hwnd); w; w = Find(w->parent)) {
        if (!w->visible) return FALSE;
        if (w->kind != NativeKind::Control && w->kind != NativeKind::Child) return TRUE;
    }
    return FALSE;
}

// Returns the earlier focus, so 0 can mean either that there was none or that the handle is
// unknown. Passing 0 takes the focus away.
HWND SetFocus(HWND hwnd) {
    System& s = Sys();
    HWND old = Find(s.focus) ? s.focus : 0;
    if (hwnd && !Find(hwnd)) return 0;
    if (hwnd == old) return old;
    // Set before the messages go out, so a handler that calls GetFocus sees the new window.
    s.focus = hwnd;
    if (Window* top = Find(TopLevelOf(hwnd)); top && top->kind == NativeKind::Dialog)
        top->savedFocus = hwnd;
    if (old) SendMessage(old, WM_KILLFOCUS, hwnd, 0);
    // A WM_KILLFOCUS handler may move the focus again or destroy the window; WM_SETFOCUS is then
    // left out, and the driver below is told where the focus really ended.
    if (hwnd && s.focus == hwnd && Find(hwnd)) SendMessage(hwnd, WM_SETFOCUS, old, 0);
    Drv().SetFocus(Find(s.focus) ? s.focus : 0);
    return old;
}

HWND GetFocus(void) {
    return Find(Sys().focus) ? Sys().focus : 0;
}
HWND GetActiveWindow(void) {
    return w16::ActiveWindow();
}

HWND SetActiveWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w || w->destroying || !w->visible || !IsWindowEnabled(hwnd) ||
        (w->kind != NativeKind::TopLevel && w->kind != NativeKind::Dialog))
        return 0;
    HWND before = w16::ActiveWindow();
    w16::Activate(hwnd);
    // With no window active before, the handle itself is returned, so that 0 is left to mean
    // refusal.
    return before ? before : hwnd;
}

HWND GetParent(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    // Windows that are not children report their owner as parent.
    return (w->kind == NativeKind::Control || w->kind == NativeKind::Child) ? w->parent : w->owner;
}

BOOL IsChild(HWND parent, HWND hwnd) {
    return hwnd != parent && Find(parent) && IsChildOf(parent, hwnd);
}

void GetWindowRect(HWND hwnd, RECT* rect) {
    if (!rect) return;
    *rect = RECT{};
    Window* w = Find(hwnd);
    if (!w) return;
    if (w->kind == NativeKind::Control || w->kind == NativeKind::Child) {
        // A child's rectangle is relative to its parent's client area: with an origin of 100, 50 a
        // left edge of 10 becomes 110.
        POINT o = ClientOrigin(w->parent);
        *rect = RECT{(int16_t)(o.x + w->rect.left), (int16_t)(o.y + w->rect.top),
                     (int16_t)(o.x + w->rect.right), (int16_t)(o.y + w->rect.bottom)};
    } else {
        *rect = w->rect;
    }
}

namespace w16 {

RECT ClientRect(const Window& w) {
    bool child = w.kind == NativeKind::Control || w.kind == NativeKind::Child;
    int cw = child ? w.rect.right - w.rect.left : w.ClientWidth();
    int ch = child ? w.rect.bottom - w.rect.top : w.ClientHeight();
    // A frame larger than the window would give a negative size, which is raised to 0.
    return RECT{0, 0, (int16_t)std::max(cw, 0), (int16_t)std::max(ch, 0)};
}

} // namespace w16

void GetClientRect(HWND hwnd, RECT* rect) {
    if (!rect) return;
    Window* w = Find(hwnd);
    *rect = w ? ClientRect(*w) : RECT{};
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // Compared before the rectangle is replaced; a pure move sends no WM_SIZE.
    bool resized = width != w->rect.right - w->rect.left || height != w->rect.bottom - w->rect.top;
    w->rect = RECT{(int16_t)x, (int16_t)y, (int16_t)(x + width), (int16_t)(y + height)};
    Drv().SetGeometry(hwnd, w->rect);
    if (resized) SendSize(hwnd);
    if (repaint && Find(hwnd)) InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

// Goes through the window procedure, which may treat the text in its own way; DefWindowProc stores
// it.
void SetWindowText(HWND hwnd, LPCSTR text) {
    SendMessage(hwnd, WM_SETTEXT, 0, (LPARAM)text);
}

int GetWindowText(HWND hwnd, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    // Leaves an empty string in the buffer if nobody answers the message.
    out[0] = 0;
    return (int)SendMessage(hwnd, WM_GETTEXT, (WPARAM)std::min(size, 0xFFFF), (LPARAM)out);
}

LONG GetWindowLong(HWND hwnd, int index) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    // Visibility is merged in from its own flag, since the stored style starts without WS_VISIBLE.
    if (index == GWL_STYLE) return (LONG)(w->style | (w->visible ? WS_VISIBLE : 0));
    if (index == GWW_ID) return w->id;
    return 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    switch (message) {
    // A procedure that handles WM_CLOSE without passing it on here keeps its window open.
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SETTEXT:
        w->text = lParam ? (const char*)lParam : "";
        Drv().SetText(hwnd, w->text);
        return TRUE;
    case WM_GETTEXT:
        if (!lParam || wParam == 0) return 0;
        CopyText(w->text, (LPSTR)lParam, wParam);
        // Measured after copying, so a text cut to fit the buffer reports its shortened length.
        return (LRESULT)std::strlen((LPSTR)lParam);
    case WM_GETTEXTLENGTH:
        return (LRESULT)w->text.size();
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Returns 1 only if the class brush gave a colour and the area was filled; 0 tells the sender
    // that nothing was erased.
    case WM_ERASEBKGND: {
        auto it = Sys().classes.find(w->classKey);
        if (it == Sys().classes.end()) return 0;
        bool any = false;
        COLORREF colour = BrushColour(it->second.wc.hbrBackground, any);
        if (!any) return 0;
        Drv().FillRect(hwnd, EraseArea(hwnd, (HDC)wParam), colour);
        return 1;
    }
    default:
        return 0;
    }
}
