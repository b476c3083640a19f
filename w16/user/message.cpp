// The message queue: sending, posting, waiting, timers, descriptor watches, keys, and the
// input that drivers hand in.
#include "w16/user/core.h"

#include <algorithm>
#include <poll.h>

using namespace w16;

namespace w16 {

// Keeps one queue of messages and hands them out to the program's loop. GetMessage and PeekMessage
// ask Fetch for the next message; when it has none, WaitForEvents lets the driver run, handles an
// end signal and turns readable descriptors into messages. Fetch looks first at the queue, then at
// the quit flag, then at windows to paint, then at due timers, so the last three are made on
// demand from state. The functions in w16::input check what the driver reports and mostly append
// to the same queue, while SendMessage calls a window procedure directly and passes the queue by.
void PostReady(const std::vector<int>& ready);

// Matches the exact handle: messages of child windows stay until they are dropped for their own
// handle or Fetch finds their window gone.
void DropWindowMessages(HWND hwnd) {
    std::erase_if(Sys().queue, [&](const MSG& m) { return m.hwnd == hwnd; });
}

namespace {

using Clock = std::chrono::steady_clock;

// Both limits 0 mean no filter. Otherwise the limits are inclusive, so WM_TIMER as both lets
// timers alone through.
bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0) return true;
    return message >= filterMin && message <= filterMax;
}

// Filter 0 takes messages of all windows and of none; any other filter takes the window itself and
// what IsChildOf counts below it.
bool ForWindow(HWND target, HWND filter) {
    return !filter || target == filter || IsChildOf(filter, target);
}

MSG Make(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = Now();
    return m;
}

// Keeps the key table in step with the messages the program has taken, not with the moment the
// driver reported the key. GetKeyState and TranslateMessage thus see the keys as they were at the
// message being handled.
void NoteKey(const MSG& m) {
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) Sys().keys[m.wParam & 0xFF] = true;
    if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) Sys().keys[m.wParam & 0xFF] = false;
}

// A window that should be painted now: visible, with an update region.
HWND PaintCandidate(HWND filter) {
    // The first match in this order wins. Nothing is cleared here, so a window whose invalid mark
    // stays set is found again on the next call.
    for (HWND h : Sys().order) {
        Window* w = Find(h);
        if (w && w->invalid && !w->destroying && IsWindowVisible(h) && ForWindow(h, filter))
            return h;
    }
    return 0;
}

// Takes the next message without waiting; false when there is none.
bool Fetch(MSG& out, HWND filter, UINT filterMin, UINT filterMax, bool remove,
           bool withTimers = true) {
    System& s = Sys();
    for (auto it = s.queue.begin(); it != s.queue.end();) {
        // Messages of a vanished window are erased whatever the filter is, so that they never
        // reach a caller. Messages without a window (hwnd 0) are kept.
        if (it->hwnd && !Find(it->hwnd)) {
            it = s.queue.erase(it); // its window is gone
            continue;
        }
        if (ForWindow(it->hwnd, filter) && InRange(it->message, filterMin, filterMax)) {
            out = *it;
            // A mere peek leaves the message in the queue and the key table as it was.
            if (remove) {
                s.queue.erase(it);
                NoteKey(out);
            }
            return true;
        }
        ++it;
    }
    // Quit comes after the queue, so messages posted before PostQuitMessage are still handled. It
    // ignores the message range but is held back from a caller who filters by window.
    if (s.quit && !filter) {
        out = Make(0, WM_QUIT, (WPARAM)s.quitCode, 0);
        if (remove) s.quit = false;
        return true;
    }
    // WM_PAINT is not stored in the queue: it is made afresh while a window is invalid, and it
    // ranks below posted messages so that several changes can end in one painting.
    if (InRange(WM_PAINT, filterMin, filterMax)) {
        if (HWND h = PaintCandidate(filter)) {
            out = Make(h, WM_PAINT, 0, 0);
            return true;
        }
    }
    if (!withTimers || !InRange(WM_TIMER, filterMin, filterMax)) return false;
    auto now = Clock::now();
    auto due = [&](const Timer& t) { return t.next <= now && ForWindow(t.hwnd, filter); };
    // The person's input comes before a timer: what the driver holds of it is queued first (a
    // menu choice made just before the timer fell due is handled before it).
    if (std::any_of(s.timers.begin(), s.timers.end(), due) && Drv().TakeInput())
        return Fetch(out, filter, filterMin, filterMax, remove);
    for (Timer& t : s.timers) {
        if (due(t)) {
            // The callback travels in lParam, where DispatchMessage looks for it.
            out = Make(t.hwnd, WM_TIMER, (WPARAM)t.id, (LPARAM)t.proc);
            // The next time counts from now, not from the missed time, so late ticks are not made
            // up: with 100 ms, due at 1000 and taken at 1350, it is next due at 1450. An interval
            // of 0 becomes 1 ms. A peek without removal leaves the timer due.
            if (remove) t.next = now + std::chrono::milliseconds(t.elapse ? t.elapse : 1);
            return true;
        }
    }
    return false;
}

// Gives the milliseconds until the earliest timer, 0 when one is overdue, and -1 when there is no
// timer.
int UntilNextTimer() {
    int best = -1;
    auto now = Clock::now();
    for (const Timer& t : Sys().timers) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.next - now).count();
        // The cast cuts off the fraction, so 1 is added to avoid waking too early: 4.7 ms left
        // becomes 4, then a wait of 5. The cap keeps the value within an int.
        int wait = ms < 0 ? 0 : (int)std::min<long long>(ms + 1, 1 << 30);
        if (best < 0 || wait < best) best = wait;
    }
    return best;
}

// Lets the driver run (input, script actions) and turns readable descriptors into messages.
void WaitForEvents(int timeoutMs) {
    System& s = Sys();
    int timer = UntilNextTimer();
    // A negative timeout has no limit of its own, so a timer in 40 ms turns -1 into 40, while a
    // timeout of 2 stays 2.
    if (timer >= 0 && (timeoutMs < 0 || timer < timeoutMs)) timeoutMs = timer;
    std::vector<int> fds, ready;
    for (const Watch& w : s.watches)
        fds.push_back(w.fd);
    int ending = EndSignalFd();
    if (ending >= 0) fds.push_back(ending);
    Drv().Wait(timeoutMs, fds, ready);
    // The end signal's pipe shares the wait with the watches. It may stay in the ready list:
    // PostReady posts for descriptors that have a watch.
    if (ending >= 0 && std::find(ready.begin(), ready.end(), ending) != ready.end())
        TakeEndSignal();
    PostReady(ready);
}

} // namespace

// Turns readable descriptors into WM_W16_FDREADY, once per watch until it has been taken.
void PostReady(const std::vector<int>& ready) {
    System& s = Sys();
    for (int fd : ready) {
        std::vector<Watch> watches = Sys().watches;
        for (const Watch& w : watches) {
            if (w.fd != fd) continue;
            // A descriptor stays readable until the program reads it, so each wait would add
            // another message. The test goes by window and watch id, so two watches on one
            // descriptor each get their own.
            bool queued = std::any_of(s.queue.begin(), s.queue.end(), [&](const MSG& m) {
                return m.hwnd == w.hwnd && m.message == WM_W16_FDREADY && m.wParam == w.id;
            });
            if (!queued) PostMessage(w.hwnd, WM_W16_FDREADY, (WPARAM)w.id, fd);
        }
    }
}

// Appends without checking the window: callers check first, and Fetch drops the message if the
// window goes away before its turn.
void PostInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Sys().queue.push_back(Make(hwnd, message, wParam, lParam));
}

} // namespace w16

// Runs the window procedure at once, ahead of anything queued, and returns its result. A missing
// window or procedure gives 0, which a caller can't tell from a procedure that answers 0.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w || !w->proc) return 0;
    return w->proc(hwnd, message, wParam, lParam);
}

// Window 0 is accepted and queues a message that belongs to no window; a handle that is not found
// is refused.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!Running() || (hwnd && !Find(hwnd))) return FALSE;
    PostInput(hwnd, message, wParam, lParam);
    return TRUE;
}

// Sets a flag instead of queueing, so WM_QUIT comes after the messages waiting. A second call
// before it is taken replaces the exit code.
void PostQuitMessage(int exitCode) {
    Sys().quit = true;
    Sys().quitCode = exitCode;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    MSG m{};
    // Without a running system nothing could end the wait, so the caller's loop is told to quit.
    if (!Running()) {
        if (msg) *msg = Make(0, WM_QUIT, 0, 0);
        return FALSE;
    }
    // A wake-up need not bring a message that passes the filter, hence the loop.
    while (!Fetch(m, hwnd, filterMin, filterMax, true))
        WaitForEvents(-1);
    if (msg) *msg = m;
    return m.message != WM_QUIT;
}

// Tries, waits briefly for events, and tries once more. Unlike GetMessage it returns TRUE for
// WM_QUIT as well.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
    if (!Running()) return FALSE;
    MSG m{};
    bool take = (remove & PM_REMOVE) != 0;
    if (!Fetch(m, hwnd, filterMin, filterMax, take)) {
        WaitForEvents(2); // a polling loop must not spin a core
        if (!Fetch(m, hwnd, filterMin, filterMax, take)) return FALSE;
    }
    if (msg) *msg = m;
    return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    UINT vk = msg->wParam;
    bool shift = Sys().keys[VK_SHIFT];
    // With Control held no character is made, and the program sees the key message alone.
    if (Sys().keys[VK_CONTROL]) return FALSE;
    int ch = -1;
    // Letter keys carry the capital's code, and small letters lie 32 higher: 'A' is 65, 'a' is 97.
    if (vk >= 'A' && vk <= 'Z')
        ch = shift ? (int)vk : (int)vk + 32;
    else if (vk >= '0' && vk <= '9')
        ch = (int)vk;
    else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_TAB || vk == VK_ESCAPE || vk == VK_BACK)
        ch = (int)vk;
    if (ch < 0) return FALSE;
    // The character goes to the end of the queue, behind input that is already waiting.
    PostMessage(msg->hwnd, WM_CHAR, (WPARAM)ch, msg->lParam);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg || (msg->hwnd && !Find(msg->hwnd))) return 0;
    // A timer with a callback goes to the callback and not to the window procedure.
    if (msg->message == WM_TIMER && msg->lParam) { // also a timer of no window
        ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, Now());
        return 0;
    }
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int GetKeyState(int key) {
    // As a 16-bit value 0x8001 is -32767, so the usual test for a negative result finds a key that
    // is down.
    return Sys().keys[key & 0xFF] ? (int16_t)0x8001 : 0;
}

// ---- Timers.

UINT SetTimer(HWND hwnd, UINT id, UINT elapseMs, TIMERPROC proc) {
    System& s = Sys();
    if (!Running() || (hwnd && !Find(hwnd))) return 0;
    // Without a window the caller's id is ignored and a free one is chosen among the timers
    // without a window; 0 reports that none is left.
    if (!hwnd) {
        id = FreeId(s.nextTimer, 1, [&](WORD taken) {
            return std::any_of(s.timers.begin(), s.timers.end(),
                               [&](const Timer& t) { return !t.hwnd && t.id == taken; });
        });
        if (!id) return 0;
    }
    // Setting a timer again with the same window and id replaces the old one and starts its
    // interval anew.
    std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    Timer t;
    t.hwnd = hwnd;
    t.id = id;
    t.elapse = elapseMs;
    t.proc = proc;
    t.next = std::chrono::steady_clock::now() + std::chrono::milliseconds(elapseMs);
    s.timers.push_back(t);
    // A window's timer may have id 0; it is answered with 1 so as not to look like a failure, but
    // stays listed under 0.
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    size_t n =
        std::erase_if(Sys().timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // Also removes WM_TIMER messages that were posted to the queue, so none arrives after the
    // timer is gone. The result tells whether a timer existed.
    std::erase_if(Sys().queue, [&](const MSG& m) {
        return m.hwnd == hwnd && m.message == WM_TIMER && m.wParam == id;
    });
    return n ? TRUE : FALSE;
}

// ---- Descriptor watches.

UINT W16WatchFd(HWND hwnd, int fd) {
    // The watch does not own the descriptor: neither removing the watch nor dropping its message
    // closes it.
    if (!Running() || !Find(hwnd) || fd < 0) return 0;
    System& s = Sys();
    Watch w;
    w.id = FreeIdAmong(s.nextWatch, s.watches);
    if (!w.id) return 0;
    w.hwnd = hwnd;
    w.fd = fd;
    Sys().watches.push_back(w);
    return w.id;
}

void W16UnwatchFd(UINT watchId) {
    std::erase_if(Sys().watches, [&](const Watch& w) { return w.id == watchId; });
    // A message still waiting would name a watch that no longer exists, or a later one that was
    // given the same id.
    std::erase_if(Sys().queue,
                  [&](const MSG& m) { return m.message == WM_W16_FDREADY && m.wParam == watchId; });
}

// ---- Message filters.

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE instance, HTASK task) {
    (void)instance;
    (void)task;
    if (!Running() || idHook != WH_MSGFILTER || !proc) return 0;
    System& s = Sys();
    Hook h;
    h.id = FreeIdAmong(s.nextHook, s.hooks);
    if (!h.id) return 0;
    h.proc = proc;
    // The newest hook is last; CallMsgFilter starts there and CallNextHookEx goes towards the
    // front.
    s.hooks.push_back(h);
    return h.id;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    size_t before = Sys().hooks.size();
    std::erase_if(Sys().hooks, [&](const Hook& h) { return h.id == hook; });
    return Sys().hooks.size() != before;
}

// The chain is looked up afresh at every step: a filter may hook or unhook while it runs (a
// dialog it passes the message to can open or close another).
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    const std::vector<Hook>& hooks = Sys().hooks;
    for (size_t i = hooks.size(); i-- > 0;) {
        if (hooks[i].id != hook) continue;
        // The next hook is the one installed before this one: with hooks 5 and 7 in the list, 7
        // passes on to 5, and 5 gets 0.
        return i > 0 ? hooks[i - 1].proc(code, wParam, lParam) : 0;
    }
    return 0;
}

// Calls the newest hook alone; older ones run if it passes the message on. A result other than 0
// means that the filter has dealt with the message.
BOOL CallMsgFilter(MSG* msg, int code) {
    if (!msg || Sys().hooks.empty()) return FALSE;
    return Sys().hooks.back().proc(code, 0, (LPARAM)msg) != 0;
}

// ---- Input from the driver.

namespace w16::input {

bool MenuChosen(HWND window, UINT id) {
    Window* w = Find(window);
    if (!w || !w->menu || !IsEnabledForInput(window)) return false;
    UINT state = GetMenuState(w->menu, id, MF_BYCOMMAND);
    // -1 means that the menu has no such id. Grayed items, popups and separators can't be chosen,
    // so the driver's report is refused.
    if (state == (UINT)-1 || (state & (MF_GRAYED | MF_POPUP | MF_SEPARATOR))) return false;
    PostInput(window, WM_COMMAND, (WPARAM)id, 0);
    return true;
}

// Goes to the focus window, or to the active window when none has the focus. The key table changes
// later, when the message is taken from the queue.
bool Key(UINT virtualKey, bool down) {
    HWND target = GetFocus();
    if (!target) target = w16::ActiveWindow();
    if (!target) return false;
    if (!IsEnabledForInput(target)) return false;
    // In lParam the low word is a repeat count of 1; the two top bits of a release say that the
    // key was down and is now going up.
    PostInput(target, down ? WM_KEYDOWN : WM_KEYUP, (WPARAM)virtualKey,
              down ? 1 : (LPARAM)0xC0000001);
    return true;
}

bool Mouse(HWND window, UINT message, int x, int y, WORD keys) {
    bool& held = Sys().mouseHeld;
    if (message != WM_LBUTTONDOWN && message != WM_LBUTTONUP && message != WM_MOUSEMOVE)
        return false;
    if (!Find(window) || !IsEnabledForInput(window)) return false;
    if (message == WM_MOUSEMOVE && !held) return true; // nobody here follows a bare move
    // The held state changes before the flags are built, so a press carries MK_LBUTTON and a
    // release does not.
    if (message == WM_LBUTTONDOWN) held = true;
    if (message == WM_LBUTTONUP) held = false;
    WORD flags = (WORD)(keys & (MK_SHIFT | MK_CONTROL)) | (held ? MK_LBUTTON : 0);
    // Negative positions survive as 16-bit patterns: x = -3 is packed as 0xFFFD, which reads as -3
    // again when taken as signed.
    PostInput(window, message, flags, MAKELONG((WORD)(int16_t)x, (WORD)(int16_t)y));
    return true;
}

bool ButtonClicked(HWND button) {
    Window* w = Find(button);
    if (!w || w->control != ControlKind::Button || !IsEnabledForInput(button) ||
        !IsWindowVisible(button))
        return false;
    // A click is played as a press and a release through the queue, without touching the held
    // state that Mouse keeps.
    PostInput(button, WM_LBUTTONDOWN, 0, 0);
    PostInput(button, WM_LBUTTONUP, 0, 0);
    return true;
}

bool ItemPicked(HWND control, int index) {
    Window* w = Find(control);
    if (!w || (w->control != ControlKind::ListBox && w->control != ControlKind::ComboBox))
        return false;
    // The index counts from 0 and is checked against the items present now; the pick itself is
    // handled when its message is taken.
    if (!IsEnabledForInput(control) || index < 0 || index >= (int)w->items.size()) return false;
    PostInput(control, WM_W16_PICK, (WPARAM)index, 0);
    return true;
}

// Takes effect at once through EditTextChanged instead of waiting in the queue.
bool TextEdited(HWND edit, const std::string& text) {
    if (!IsEnabledForInput(edit) || !IsWindowVisible(edit)) return false;
    return EditTextChanged(edit, text);
}

bool Scrolled(HWND window, int bar, int code, int pos) {
    if (!Find(window) || !IsEnabledForInput(window) || (bar != SB_HORZ && bar != SB_VERT))
        return false;
    PostInput(window, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, (WPARAM)code, MAKELONG(pos, 0));
    return true;
}

bool Resized(HWND window, int clientWidth, int clientHeight) {
    Window* w = Find(window);
    if (!w || clientWidth < 0 || clientHeight < 0) return false;
    // The stored rectangle includes the frame: left 100, insets of 4 on both sides and a client
    // width of 300 give right 408.
    w->rect.right = (int16_t)(w->rect.left + w->frame.left + w->frame.right + clientWidth);
    w->rect.bottom = (int16_t)(w->rect.top + w->frame.top + w->frame.bottom + clientHeight);
    Drv().SetGeometry(window, w->rect);
    SendSize(window);
    // The program's answer to the new size may destroy the window, so it is looked up again and w
    // is not used after SendSize.
    if (Find(window)) InvalidateRect(window, nullptr, TRUE);
    return true;
}

// Records the new position and keeps the size; the driver is not told back and no message is
// queued.
bool Moved(HWND window, int x, int y) {
    Window* w = Find(window);
    if (!w) return false;
    int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    w->rect = RECT{(int16_t)x, (int16_t)y, (int16_t)(x + width), (int16_t)(y + height)};
    return true;
}

bool FrameChanged(HWND window, const FrameInsets& frame) {
    Window* w = Find(window);
    if (!w || (w->kind != NativeKind::TopLevel && w->kind != NativeKind::Dialog)) return false;
    // The sums decide, since the outer rectangle stays: insets going from 4 and 4 to 3 and 5 leave
    // the client size alone, so no size message is sent.
    bool resized = frame.left + frame.right != w->frame.left + w->frame.right ||
                   frame.top + frame.bottom != w->frame.top + w->frame.bottom;
    w->frame = frame;
    if (resized) SendSize(window);
    return true;
}

// Works for a disabled window too, and leaves it to the window procedure whether to close.
bool CloseRequested(HWND window) {
    if (!Find(window)) return false;
    PostInput(window, WM_CLOSE, 0, 0);
    return true;
}

// Marks the area for painting; the WM_PAINT is made later by Fetch.
bool Exposed(HWND window, const RECT& rect) {
    if (!Find(window)) return false;
    InvalidateRect(window, &rect, TRUE);
    return true;
}

bool Focused(HWND window) {
    if (!Find(window) || !IsEnabledForInput(window)) return false;
    HWND top = TopLevelOf(window);
    // The top-level window is activated first, so that the focus then set is the one asked for.
    if (top != Sys().active) Activate(top);
    SetFocus(window);
    return true;
}

void ServeWhileNative() {
    // A native dialog's own loop never reaches the driver's wait: look at the descriptors here,
    // so that a program's link (a monitor's verdict, an engine's frames) goes on meanwhile.
    std::vector<pollfd> polled;
    for (const Watch& w : Sys().watches)
        polled.push_back(pollfd{w.fd, POLLIN, 0});
    int ending = EndSignalFd();
    // Must stay the last entry, as the test below reads it through back().
    if (ending >= 0) polled.push_back(pollfd{ending, POLLIN, 0});
    // A timeout of 0 looks without waiting, so the native loop is not held up. Any returned event
    // counts, a hang-up included.
    if (!polled.empty() && poll(polled.data(), polled.size(), 0) > 0) {
        std::vector<int> ready;
        for (const pollfd& p : polled)
            if (p.revents) ready.push_back(p.fd);
        if (ending >= 0 && polled.back().revents) TakeEndSignal();
        PostReady(ready);
    }
    DispatchPending();
    // Timers that are due, each once.
    MSG m;
    // The count is fixed at the start, so a callback that sets more timers, or a timer that falls
    // due again, can't keep the native loop waiting.
    for (size_t i = 0, n = Sys().timers.size(); i < n; i++) {
        if (!Fetch(m, 0, WM_TIMER, WM_TIMER, true, true)) break;
        DispatchMessage(&m);
    }
}

void DispatchPending() {
    MSG m;
    // The bound gets out of a program that posts a new message for each one it handles.
    for (int guard = 0; guard < 1000000; guard++) {
        // Timers are left out here; ServeWhileNative runs them afterwards.
        if (!Fetch(m, 0, 0, 0, true, false)) return;
        if (m.message == WM_QUIT) {
            // Taking WM_QUIT cleared the flag, so it is set again for the program's own loop to
            // find.
            PostQuitMessage((int)m.wParam);
            return;
        }
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

} // namespace w16::input
