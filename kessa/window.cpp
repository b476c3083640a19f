// The main window: the session it runs, the window objects drawn as lines with a button for
// every trigger, the alerts, the status line, and the link to vexlo on the message loop.
#include "kessa/attach.h"
#include "kessa/kessa.h"
#include "kessa/objects.h"
#include "kessa/session.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

HINSTANCE KessaInstance;
// Set by Start and cleared by End; KessaTriggerKey compares message windows with it.
HWND KessaWindow;

namespace {

const COLORREF WindowTitleText = 0x00FFFFFF;
const COLORREF WindowTitleBack = 0x00800000; // navy
const COLORREF DisabledText = 0x00808080;
const UINT EngineTimerMaxMs = 1000;
const UINT MonitorEveryMs = 1000;
// A session with work left runs on for so long before the window gets its turn: a busy stream
// repaints the status lines a few hundred times a second, not once every few hundred atoms.
const DWORD BusyTurnMs = 4;
const int StatusRows = 3;

// All state of the main window, made in Start and deleted in End. The order of the first three
// members matters: they are destroyed in reverse, so the attachment goes before the session whose
// engine it refers to, and the session before the objects it reports to.
struct Program {
    kessa::Objects objects;
    std::unique_ptr<kessa::Session> session;
    std::unique_ptr<kessa::Attachment> attachment;
    std::vector<uint32_t> shown; // complete objects whose open trigger goes after this run
    std::map<int, HWND> buttons; // trigger button number -> its window
    bool layoutDue = false;
    bool alertOpen = false;
    // Stops RunSession from entering the session again from inside a run.
    bool running = false; // inside Session::Run
    int watchedFd = -1;
    UINT watch = 0;
    int charWidth = 8, rowHeight = 16;
    int top = 0;                    // the first row shown
    std::string status[StatusRows]; // the link to the service, the link to vexlo, the recording
    // Why a recording could not start; while set, it is shown in place of the session's own
    // recording text.
    std::string recordingError;
};

// Null until Start has read the settings and again after End, so code that messages can reach at
// such times tests it first.
Program* The;

// ---- The clock: GetTickCount, carried past its wrap.

kessa::Millis Now() {
    static DWORD last;
    static kessa::Millis total;
    DWORD tick = GetTickCount();
    // The unsigned difference is right across the wrap: from 0xFFFFFFF0 to 0x10 it gives 32 ms.
    // This holds as long as calls are less than about 49 days apart, which the timers see to. The
    // first call returns the tick count itself.
    total += (DWORD)(tick - last);
    last = tick;
    return total;
}

// ---- Settings.

long ProfileNumber(LPCSTR key, long fallback, long low, long high) {
    char text[64];
    int length = KessaSetting(key, text, sizeof text);
    // A value too long for the buffer is no number of ours: cut, it would read as another.
    if (text[0] == 0 || length >= (int)sizeof text - 1) return fallback;
    char* end = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text) return fallback;
    return value < low ? low : value > high ? high : value;
}

// A file named by a setting is at most this long; a longer one is refused rather than cut,
// since the cut name would name another file (and a recording would empty it).
const int SettingPathMax = KESSA_SETTING_SIZE - 1;
typedef char SettingPath[SettingPathMax + 2]; // one more than fits, to see a longer one

// The setting's path ("" when there is none); false when it is too long, with `error` naming it.
bool ProfilePath(LPCSTR key, SettingPath& path, std::string& error) {
    int length = KessaSetting(key, path, sizeof path);
    if (length <= SettingPathMax) return true;
    path[0] = 0;
    error = std::string("The setting ") + key + "= in [" + KESSA_SECTION +
            "] of WIN.INI is longer than " + std::to_string(SettingPathMax) +
            " characters; no file is opened for it.";
    return false;
}

bool Refuse(const std::string& text) {
    MessageBox(0, text.c_str(), KESSA_TITLE, MB_OK | MB_ICONHAND);
    return false;
}

// The session as the profile sets it. A scenario or recording that cannot be read is reported
// and the program does not start: the person asked for that content, not for ours.
bool ReadSettings(kessa::SessionSettings& settings, bool& monitor) {
    SettingPath path;
    std::string error;
    if (!ProfilePath("Scenario", path, error)) return Refuse(error);
    settings.scenario = kessa::BuiltInScenario();
    if (path[0] != 0 && !keldra::LoadScenario(path, settings.scenario, error))
        return Refuse("The scenario " + error);
    if (!ProfilePath("Replay", path, error)) return Refuse(error);
    if (path[0] != 0) {
        auto file = std::make_shared<keldra::ReplayFile>();
        if (!file->Open(path, error)) return Refuse("The recording " + error);
        settings.replayFeed = keldra::FeedFrom(file);
        settings.replay = true;
        settings.replaySpeed = (int)ProfileNumber("ReplaySpeed", 1, 0, 1000);
    }
    settings.engine.captureBytes =
        (size_t)ProfileNumber("CaptureBytes", 16384, 256, keldra::kCaptureMaxBytes);
    settings.wire.corruptEvery = (unsigned)ProfileNumber("CorruptEvery", 40, 0, 1000000);
    settings.wire.delay = ProfileNumber("WireDelay", 20, 0, 10000);
    monitor = ProfileNumber("Monitor", 1, 0, 1) != 0;
    return true;
}

// ---- Geometry.

int RowsShown(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    // A client area 400 high with rows of 16 holds 25 rows, less 3 for the status, so 22. A partly
    // visible row is not counted, and a window too small for the status lines gives 0.
    int rows = (client.bottom - client.top) / The->rowHeight - StatusRows;
    return rows < 0 ? 0 : rows;
}

RECT StatusRect(HWND window) {
    RECT r;
    GetClientRect(window, &r);
    // Measured from the bottom edge, so a leftover part of a row lies above the status lines and
    // not below them.
    r.top = (int16_t)(r.bottom - StatusRows * The->rowHeight);
    return r;
}

int ButtonId(int button) {
    int id = KESSA_BUTTON_BASE + button;
    // Numbers up to 31767 fit the id range; a later one gives 0, and LayOut then makes no button
    // for it.
    return id <= KESSA_BUTTON_LAST ? id : 0;
}

// Rows, scroll bar and buttons after a change: the view follows the newest rows while it is at
// the end.
void LayOut(HWND window) {
    // Besides placing the buttons this settles the scroll position, so code that changes The->top
    // calls it afterwards. It builds the rows anew and works from those alone.
    The->layoutDue = false;
    std::vector<kessa::Row> rows = The->objects.Rows();
    int shown = RowsShown(window);
    // The top row when scrolled to the end: 50 rows with 22 shown give 28.
    int last = (int)rows.size() - shown;
    if (last < 0) last = 0;
    int minPos, maxPos;
    GetScrollRange(window, SB_VERT, &minPos, &maxPos);
    // Compared with the old range, so it must be read before SetScrollRange. If the old end was 28
    // and five rows come, a view at 28 moves to 33 while a view at 20 stays where the person left
    // it.
    bool atEnd = The->top >= maxPos;
    if (atEnd || The->top > last) The->top = last;
    // Not redrawn here, because SetScrollPos on the next line redraws the bar with both values.
    SetScrollRange(window, SB_VERT, 0, last, FALSE);
    SetScrollPos(window, SB_VERT, The->top, TRUE);

    // Buttons still needed move from The->buttons into this map; whatever remains in the old map
    // afterwards has no row any more and is destroyed. Reusing the windows keeps the focus on a
    // button through a layout.
    std::map<int, HWND> kept;
    for (size_t i = 0; i < rows.size(); i++) {
        const kessa::Row& row = rows[i];
        if (row.kind != kessa::Row::Trigger) continue;
        const kessa::Object* o = The->objects.Find(row.object);
        int id = o ? ButtonId(o->button) : 0;
        if (id == 0) continue;
        // Rows above the view get a negative y. Their buttons exist but are hidden, so MoveFocus
        // can still find them and bring them into view.
        int y = ((int)i - The->top) * The->rowHeight;
        int x = row.indent * The->charWidth;
        // Four characters of room around the text and ten at least: "OK" would get 6 and is
        // widened to 10.
        int width = ((int)row.text.size() + 4) * The->charWidth;
        if (width < 10 * The->charWidth) width = 10 * The->charWidth;
        bool visible = (int)i >= The->top && (int)i < The->top + shown;
        HWND button;
        auto found = The->buttons.find(o->button);
        if (found == The->buttons.end()) {
            // Created without WS_VISIBLE; ShowWindow below decides whether it appears.
            button = CreateWindow("button", row.text.c_str(), WS_CHILD | BS_PUSHBUTTON, x, y, width,
                                  The->rowHeight, window, (HMENU)id, KessaInstance, 0);
            // A button that could not be made is not kept, so the next layout tries again.
            if (button == 0) continue;
        } else {
            button = found->second;
            The->buttons.erase(found);
            char title[kessa::kTextColumns + 1];
            GetWindowText(button, title, sizeof title);
            // The text is set only when it differs, which spares the button a needless repaint.
            if (row.text != title) SetWindowText(button, row.text.c_str());
            MoveWindow(button, x, y, width, The->rowHeight, TRUE);
        }
        EnableWindow(button, row.enabled);
        ShowWindow(button, visible ? SW_SHOW : SW_HIDE);
        kept[o->button] = button;
    }
    for (auto& [number, button] : The->buttons)
        DestroyWindow(button); // objects that have given way
    The->buttons = std::move(kept);
    InvalidateRect(window, 0, TRUE);
}

// ---- The session on the message loop.

void Schedule(HWND window, kessa::Millis wake, kessa::Millis now) {
    if (wake == keldra::kNever) {
        // SetTimer with an id already in use replaces that timer, so there is one engine timer
        // whichever branch is taken.
        SetTimer(window, TIMER_ENGINE, EngineTimerMaxMs, 0);
        return;
    }
    kessa::Millis delay = wake - now;
    // A wake time already past becomes 0, and one 5 seconds away becomes 1000 ms; the run that
    // comes early simply schedules again.
    if (delay < 0) delay = 0;
    if (delay > EngineTimerMaxMs) delay = EngineTimerMaxMs;
    SetTimer(window, TIMER_ENGINE, (UINT)delay, 0);
}

void WatchMonitor(HWND window) {
    int fd = The->attachment ? The->attachment->Fd() : -1;
    // Called after each Poll and each run, because the descriptor changes when vexlo comes or
    // goes. The old watch is given up before a new one is made, and -1 means there is nothing to
    // watch.
    if (fd == The->watchedFd) return;
    if (The->watch) W16UnwatchFd(The->watch);
    The->watch = fd >= 0 ? W16WatchFd(window, fd) : 0;
    The->watchedFd = fd;
}

void ShowStatus(HWND window) {
    std::string link = "Link " + The->session->StatusText();
    std::string recording =
        The->recordingError.empty() ? The->session->RecordingText() : The->recordingError;
    std::string vexlo = "vexlo: off";
    if (The->attachment) {
        vexlo = The->attachment->Attached() ? "vexlo: attached" : "vexlo: not running";
        if (size_t held = The->attachment->Held())
            vexlo += ", holding " + std::to_string(held) + (held == 1 ? " atom" : " atoms");
        kessa::Attachment::Dumps d = The->attachment->DumpCounts();
        if (d.dumps)
            vexlo += "  dumps " + std::to_string(d.dumps) + ": " + std::to_string(d.records) +
                     " records, " + std::to_string(d.continued) + " in two pieces";
    }
    // Called at least about once a second, so it repaints only when one of the three lines has
    // changed.
    if (link == The->status[0] && vexlo == The->status[1] && recording == The->status[2]) return;
    The->status[0] = link;
    The->status[1] = vexlo;
    The->status[2] = recording;
    // The line is drawn opaque over its whole width: nothing to erase first.
    RECT r = StatusRect(window);
    InvalidateRect(window, &r, FALSE);
}

void RunSession(HWND window) {
    if (!The || !The->session || The->running) return;
    The->running = true;
    kessa::Millis now = Now();
    kessa::Millis wake = The->session->Run(now);
    for (DWORD start = GetTickCount(); wake <= now && The->session->Running() &&
                                       The->shown.empty() && !The->layoutDue &&
                                       GetTickCount() - start < BusyTurnMs;) {
        now = Now();
        wake = The->session->Run(now);
    }
    The->running = false;
    if (!The->session->Running()) return;
    if (!The->shown.empty()) {
        std::vector<uint32_t> shown;
        shown.swap(The->shown);
        for (uint32_t object : shown)
            The->session->Shown(object, now);
        wake = now; // their packets go on the wire at the next run
    }
    WatchMonitor(window);
    if (The->layoutDue) LayOut(window);
    ShowStatus(window);
    Schedule(window, wake, now);
}

void Press(HWND window, int button) {
    const kessa::Object* o = The->objects.ByButton(button);
    // A beep answers a number without an object, a disabled object, or a session that did not take
    // the press.
    if (o == 0 || !o->enabled || !The->session->Press(o->id, Now())) {
        MessageBeep(0);
        return;
    }
    // Runs at once so that the press goes out without waiting for the timer.
    RunSession(window);
}

// The focused trigger button's number, or 0.
int FocusedButton(void) {
    HWND focus = GetFocus();
    for (auto& [number, button] : The->buttons)
        if (button == focus) return number;
    return 0;
}

// The focus to the next (step 1) or previous (-1) trigger that can be pressed, in screen order.
void MoveFocus(HWND window, int step) {
    // Trigger numbers in row order, leaving out disabled rows and those without a button window.
    std::vector<int> order;
    for (const kessa::Row& row : The->objects.Rows()) {
        const kessa::Object* o =
            row.kind == kessa::Row::Trigger ? The->objects.Find(row.object) : 0;
        if (o && row.enabled && The->buttons.count(o->button)) order.push_back(o->button);
    }
    if (order.empty()) return;
    int at = -1, focused = FocusedButton();
    for (size_t i = 0; i < order.size(); i++)
        if (order[i] == focused) at = (int)i;
    int n = (int)order.size();
    // Wraps at both ends: of 4 triggers, a step on from index 3 gives 0 and a step back from 0
    // gives 3; adding n keeps the remainder from going negative. With no trigger focused, forward
    // starts at the first and backward at the last.
    at = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    // A trigger scrolled out of view comes into it.
    std::vector<kessa::Row> rows = The->objects.Rows();
    for (size_t i = 0; i < rows.size(); i++) {
        const kessa::Object* o = The->objects.Find(rows[i].object);
        if (rows[i].kind != kessa::Row::Trigger || !o || o->button != order[at]) continue;
        int shown = RowsShown(window);
        if ((int)i < The->top || (int)i >= The->top + shown) {
            // Puts the row in the middle: row 40 with 22 shown gives a top of 29. LayOut pulls the
            // top back if that lies past the end.
            int top = (int)i - shown / 2;
            The->top = top < 0 ? 0 : top;
            LayOut(window);
        }
        break;
    }
    // Looked up after LayOut, which rebuilds the button map.
    SetFocus(The->buttons[order[at]]);
}

void PressFocused(HWND window) {
    int button = FocusedButton();
    // With no trigger focused, the first one that can be pressed gets the focus and is pressed in
    // the same step.
    if (button == 0) {
        MoveFocus(window, 1);
        button = FocusedButton();
    }
    if (button != 0)
        Press(window, button);
    else
        MessageBeep(0);
}

// The style also decides which answers can reach the engine, because ShowAlerts passes on the
// box's button as it is. Kinds not listed get a plain OK box.
UINT AlertStyle(uint8_t kind) {
    switch (kind) {
    case 2:
    case 4:
        return MB_OK | MB_ICONHAND;
    case 5:
    case 6:
        return MB_OK | MB_ICONEXCLAMATION;
    case 7:
        return MB_YESNO | MB_ICONQUESTION;
    case 8:
        return 0x0003 | MB_ICONQUESTION; // Yes, No and Cancel
    default:
        return MB_OK | MB_ICONINFORMATION;
    }
}

// Alerts one after the other; the session goes on while a box is open.
void ShowAlerts(HWND window) {
    // MessageBox dispatches messages while it is open, so another UM_ALERT can arrive here
    // meanwhile. It returns at once, and the loop that is already running takes the later alert
    // when its box closes.
    if (The->alertOpen) return;
    kessa::Alert alert;
    while (The && The->session && The->objects.TakeAlert(alert)) {
        The->alertOpen = true;
        int button = MessageBox(window, alert.text.c_str(), KESSA_TITLE, AlertStyle(alert.kind));
        if (!The) return; // the window went while the box was open
        The->alertOpen = false;
        // Answered even if the box could not be shown, with whatever MessageBox returned, since
        // the alert's stream waits for an answer.
        The->session->Answer(alert.id, button);
    }
    // Lets the session act on the answers now, without waiting for the engine timer.
    RunSession(window);
}

// ---- Painting.

void DrawRow(HDC dc, const RECT& client, int y, const kessa::Row& row) {
    RECT line = {client.left, (int16_t)y, client.right, (int16_t)(y + The->rowHeight)};
    int x = row.indent * The->charWidth;
    switch (row.kind) {
    case kessa::Row::WindowTitle:
        SetTextColor(dc, WindowTitleText);
        SetBkColor(dc, WindowTitleBack);
        // ETO_OPAQUE fills the line across the whole client width, so the title stands in a full
        // bar.
        ExtTextOut(dc, x, y, ETO_OPAQUE, &line, row.text.c_str(), (UINT)row.text.size(), 0);
        return;
    case kessa::Row::Trigger:
        return; // its button stands there
    default:
        SetTextColor(dc, row.enabled ? GetSysColor(COLOR_WINDOWTEXT) : DisabledText);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        ExtTextOut(dc, x, y, 0, 0, row.text.c_str(), (UINT)row.text.size(), 0);
    }
}

void Paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    // The previous font is selected back before EndPaint, as a device context must be returned
    // with its original objects. A fixed-width font makes an indent in characters match charWidth.
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
    RECT client;
    GetClientRect(window, &client);
    std::vector<kessa::Row> rows = The->objects.Rows();
    int shown = RowsShown(window);
    if (rows.empty()) {
        kessa::Row waiting;
        waiting.text = "Waiting for the service...";
        waiting.enabled = false;
        DrawRow(dc, client, 0, waiting);
    }
    // Stops at the last visible row or the last existing one, whichever comes first.
    for (int i = 0; i < shown && The->top + i < (int)rows.size(); i++)
        DrawRow(dc, client, i * The->rowHeight, rows[(size_t)(The->top + i)]);
    RECT status = StatusRect(window);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    for (int i = 0; i < StatusRows; i++) {
        RECT line = status;
        line.top = (int16_t)(status.top + i * The->rowHeight);
        line.bottom = (int16_t)(line.top + The->rowHeight);
        const std::string& text = The->status[i];
        ExtTextOut(dc, The->charWidth, line.top, ETO_OPAQUE, &line, text.c_str(), (UINT)text.size(),
                   0);
    }
    SelectObject(dc, old);
    EndPaint(window, &ps);
}

// ---- Recording.

// A recording that cannot start is said in the status line; the session goes on without it.
void StartRecording(HWND window, const char* path) {
    std::string error;
    // Session::Record ends an earlier recording even when it fails, so greying the Stop command on
    // failure matches the real state.
    bool started = The->session->Record(path, error);
    HMENU menu = GetMenu(window);
    EnableMenuItem(menu, CMD_STOP_RECORDING, started ? MF_ENABLED : MF_GRAYED);
    if (!started)
        The->recordingError = "Recording not started: " + error;
    else
        The->recordingError.clear();
    ShowStatus(window);
}

void ChooseRecording(HWND window) {
    char path[SettingPathMax + 1] = "kessa.pcapng";
    OPENFILENAME dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window;
    dialog.lpstrFile = path;
    dialog.nMaxFile = sizeof path;
    dialog.lpstrTitle = "Record the Link";
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
    dialog.lpstrDefExt = "pcapng";
    if (GetSaveFileName(&dialog)) {
        StartRecording(window, path);
    } else if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) {
        The->recordingError = "Recording not started: the chosen name is longer than " +
                              std::to_string(SettingPathMax) + " characters";
        ShowStatus(window);
    }
}

void StopRecording(HWND window) {
    The->session->StopRecording();
    EnableMenuItem(GetMenu(window), CMD_STOP_RECORDING, MF_GRAYED);
    ShowStatus(window);
}

// ---- Start and end.

LRESULT Start(HWND window) {
    kessa::SessionSettings settings;
    bool monitor = true;
    if (!ReadSettings(settings, monitor)) return -1;
    The = new Program;
    KessaWindow = window;
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
    TEXTMETRIC tm;
    if (GetTextMetrics(dc, &tm) && tm.tmHeight > 0 && tm.tmAveCharWidth > 0) {
        The->rowHeight = tm.tmHeight + tm.tmExternalLeading;
        The->charWidth = tm.tmAveCharWidth;
    }
    SelectObject(dc, old);
    ReleaseDC(window, dc);

    The->objects.changed = [] { The->layoutDue = true; };
    The->objects.shown = [](uint32_t object) { The->shown.push_back(object); };
    The->objects.alerted = [window] { PostMessage(window, UM_ALERT, 0, 0); };
    The->session = std::make_unique<kessa::Session>(settings, &The->objects);
    SettingPath record;
    std::string error;
    if (!ProfilePath("Record", record, error))
        The->recordingError = "Recording not started: " + error;
    else if (record[0] != 0)
        StartRecording(window, record);
    if (monitor) The->attachment = std::make_unique<kessa::Attachment>(The->session->Engine());
    The->session->Start(Now());
    SetTimer(window, TIMER_MONITOR, MonitorEveryMs, 0);
    RunSession(window);
    return 0;
}

// The session ends cleanly: vexlo is told the engine is gone, the link goes down.
void End(HWND window) {
    if (!The) return;
    KillTimer(window, TIMER_ENGINE);
    KillTimer(window, TIMER_MONITOR);
    // The watch goes before the attachment, which closes the descriptor being watched.
    if (The->watch) W16UnwatchFd(The->watch);
    // Destroyed while the engine still exists, because its destructor detaches from it; atoms that
    // vexlo held run before the link goes down.
    The->attachment.reset();
    The->session->Stop(Now());
    delete The;
    // Messages that still come to the window now fall through to DefWindowProc.
    The = 0;
    KessaWindow = 0;
}

void Scroll(HWND window, int code, int pos) {
    int minPos, maxPos;
    GetScrollRange(window, SB_VERT, &minPos, &maxPos);
    int top = The->top, page = RowsShown(window);
    switch (code) {
    case SB_LINEUP:
        top--;
        break;
    case SB_LINEDOWN:
        top++;
        break;
    case SB_PAGEUP:
        top -= page;
        break;
    case SB_PAGEDOWN:
        top += page;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        top = pos;
        break;
    case SB_TOP:
        top = 0;
        break;
    case SB_BOTTOM:
        top = maxPos;
        break;
    default:
        return;
    }
    // Limited to the range LayOut set last, so paging past either end stops there; an unchanged
    // position skips the layout.
    top = top < 0 ? 0 : top > maxPos ? maxPos : top;
    if (top == The->top) return;
    The->top = top;
    LayOut(window);
}

} // namespace

// Creation and destruction are handled first because they make and delete the state that the other
// messages need.
LRESULT KESSAWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        return Start(window);
    case WM_DESTROY:
        End(window);
        PostQuitMessage(0);
        return 0;
    }
    // Windows sends some messages before WM_CREATE and after WM_DESTROY, when there is no state to
    // work with.
    if (!The) return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_TIMER:
        if (wParam == TIMER_ENGINE) {
            RunSession(window);
        } else if (wParam == TIMER_MONITOR && The->attachment) {
            // This timer finds a vexlo started later, when there is no descriptor yet that could
            // report anything.
            The->attachment->Poll();
            WatchMonitor(window);
            ShowStatus(window);
        }
        return 0;
    case WM_W16_FDREADY:
        if (The->attachment) {
            The->attachment->Poll();
            WatchMonitor(window);
            ShowStatus(window);
            // What vexlo sent may let held atoms go on, so the session runs now and not at its
            // next timer.
            RunSession(window);
        }
        return 0;
    case UM_ALERT:
        ShowAlerts(window);
        return 0;
    case WM_PAINT:
        Paint(window);
        return 0;
    case WM_SIZE:
        LayOut(window);
        return 0;
    case WM_VSCROLL:
        Scroll(window, wParam, LOWORD(lParam));
        return 0;
    case WM_COMMAND:
        // Menu commands lie below the button base, so the id tells the two apart. Other
        // notifications from a trigger button are not clicks and fall to the switch, which has no
        // case for them.
        if (wParam > KESSA_BUTTON_BASE && HIWORD(lParam) == BN_CLICKED) {
            Press(window, wParam - KESSA_BUTTON_BASE);
            return 0;
        }
        switch (wParam) {
        case CMD_PRESS:
            PressFocused(window);
            break;
        case CMD_NEXT:
            MoveFocus(window, 1);
            break;
        case CMD_PREVIOUS:
            MoveFocus(window, -1);
            break;
        case CMD_EXIT:
            PostMessage(window, WM_CLOSE, 0, 0);
            break;
        case CMD_RECORD:
            ChooseRecording(window);
            break;
        case CMD_STOP_RECORDING:
            StopRecording(window);
            break;
        case CMD_ABOUT:
            DialogBox(KessaInstance, MAKEINTRESOURCE(KESSA_ABOUT), window, ABOUTPROC);
            break;
        }
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

BOOL KessaTriggerKey(MSG* msg) {
    if (!The || msg->message != WM_KEYDOWN) return FALSE;
    // Keys are taken when the main window or one of its direct children, the trigger buttons, has
    // the focus. Controls in the About dialog have another parent and keep their keys.
    if (msg->hwnd != KessaWindow && GetParent(msg->hwnd) != KessaWindow) return FALSE;
    // GetKeyState sets the high bit while a key is down, which makes the result negative.
    bool shift = GetKeyState(VK_SHIFT) < 0;
    switch (msg->wParam) {
    case VK_TAB:
        MoveFocus(KessaWindow, shift ? -1 : 1);
        return TRUE;
    case VK_DOWN:
        MoveFocus(KessaWindow, 1);
        return TRUE;
    case VK_UP:
        MoveFocus(KessaWindow, -1);
        return TRUE;
    case VK_RETURN:
        PressFocused(KessaWindow);
        return TRUE;
    }
    return FALSE;
}
