// Dialogs from templates: modeless and modal, the dialog keyboard, and the dialog item calls.
#include "w16/user/core.h"

#include <cstring>

using namespace w16;

namespace w16 {
// Beyond what CreateWindow takes, the caller names the native kind and may give a dialog
// procedure.
HWND CreateWindowOf(NativeKind forced, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param, DLGPROC dialogProc);
}

namespace {

// Pixels of a dialog font given in points, at 96 dots per inch.
int PointsToPixels(int points) {
    // Adding 36, half of 72, rounds to the nearest pixel: 8 points give 804 / 72 = 11, 10 points
    // 996 / 72 = 13.
    return (points * 96 + 36) / 72;
}

// The template's font (the system font without one), and its metrics.
TEXTMETRIC DialogFont(const DialogTemplate& t, LOGFONT& lf) {
    TEXTMETRIC tm{};
    if (t.hasFont) {
        lf = LOGFONT{};
        // A negative height asks for the height of the characters rather than of the whole cell,
        // which is what a point size means.
        lf.lfHeight = (int16_t)-PointsToPixels(t.pointSize);
        lf.lfWeight = FW_NORMAL;
        // lf was zeroed above, so copying at most LF_FACESIZE - 1 characters leaves a closing
        // zero.
        std::strncpy(lf.lfFaceName, t.face.c_str(), LF_FACESIZE - 1);
        if (Drv().MeasureFont(lf, tm)) return tm;
    }
    // Reached without a template font or when the driver cannot measure it; lf is replaced too, so
    // that font and metrics belong together.
    const Font* f = FontOf(StockFont(SYSTEM_FONT));
    lf = f ? f->logFont : LOGFONT{};
    return f ? f->metrics : tm;
}

bool IsPushButton(HWND hwnd) {
    Window* w = Find(hwnd);
    // The two push button types are the lowest numbers, 0 and 1, so one comparison covers both.
    return w && w->control == ControlKind::Button && (w->style & 0x0F) <= BS_DEFPUSHBUTTON;
}

// The first match in template order wins; 0 when the dialog has no default button.
HWND DefaultButton(HWND dialog) {
    Window* d = Find(dialog);
    if (!d) return 0;
    for (HWND c : d->children) {
        Window* w = Find(c);
        if (w && w->control == ControlKind::Button && (w->style & 0x0F) == BS_DEFPUSHBUTTON)
            return c;
    }
    return 0;
}

HWND MakeDialog(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param,
                bool modal) {
    if (!Running() || !templateName) return 0;
    auto it = Sys().resources.dialogs.find(ResNameOf(templateName));
    if (it == Sys().resources.dialogs.end()) return 0;
    // A copy, so the template stays whole while creating the dialog runs the program's code.
    const DialogTemplate t = it->second;
    return MakeDialogOf(t, templateName, instance, owner, proc, param, modal);
}

} // namespace

namespace w16 {

// Builds the dialog hidden, adds its controls, sends WM_INITDIALOG and then shows it. Each step
// may run code that destroys the dialog, so it is looked up again and 0 is returned once it is
// gone.
HWND MakeDialogOf(const DialogTemplate& t, LPCSTR templateName, HINSTANCE instance, HWND owner,
                  DLGPROC proc, LPARAM param, bool modal) {
    HWND top = TopLevelOf(owner);
    LOGFONT font{};
    TEXTMETRIC tm = DialogFont(t, font);
    // At least 1, so that missing metrics do not shrink every size to nothing.
    int unitX = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 1,
        unitY = tm.tmHeight > 0 ? tm.tmHeight : 1;
    // Template units are quarters of the average character width and eighths of the character
    // height. Multiplying first keeps the fraction: 50 units at width 5 give 250 / 4 = 62 pixels.
    auto px = [&](int v) { return v * unitX / 4; };
    auto py = [&](int v) { return v * unitY / 8; };

    // The dialog becomes a top-level window of its own whatever the template says.
    DWORD style = t.style & ~WS_CHILD;
    FrameInsets frame = Drv().Frame(style, false);
    POINT origin = top ? ClientOrigin(top) : POINT{0, 0};
    // Template coordinates place the client area relative to the owner's client area, so the frame
    // is taken off the position here and added to the size below.
    int x = origin.x + px(t.x) - frame.left, y = origin.y + py(t.y) - frame.top;
    int width = px(t.cx) + frame.left + frame.right, height = py(t.cy) + frame.top + frame.bottom;

    // WS_VISIBLE is held back until the controls are there, and no dialog procedure is given yet,
    // so messages sent during creation go to DefDlgProc instead of the program.
    HWND dialog =
        CreateWindowOf(NativeKind::Dialog, "#32770", t.caption.c_str(), style & ~WS_VISIBLE, x, y,
                       width, height, top, 0, instance, nullptr, nullptr);
    if (!dialog) return 0;
    Drv().SetFont(dialog, font);
    Find(dialog)->dialogFont = tm;
    Find(dialog)->modal = modal;
    if (templateName && !IS_INTRESOURCE(templateName)) Find(dialog)->templateName = templateName;
    // Noted just when the owner was enabled before: an owner already disabled, say by another
    // modal dialog, must not be enabled when this one ends.
    if (modal && top && IsWindowEnabled(top)) {
        Find(dialog)->ownerDisabled = true;
        EnableWindow(top, FALSE);
    }
    for (const ControlTemplate& c : t.controls) {
        if (!Find(dialog)) return 0;
        // The text of an SS_ICON static names an icon resource. It is not shown as text, but
        // looked up and sent once the control exists.
        bool icon = c.className == "static" && (c.style & 0x0F) == SS_ICON;
        HWND h =
            CreateWindow(c.className.c_str(), icon ? "" : c.text.c_str(), c.style, px(c.x), py(c.y),
                         px(c.cx), py(c.cy), dialog, (HMENU)(WORD)c.id, instance, nullptr);
        if (h && icon) SendMessage(h, STM_SETICON, IconFor(ResNameOf(c.text.c_str())), 0);
    }
    Window* d = Find(dialog);
    if (!d) return 0;
    // From here on the program's procedure gets the messages, WM_INITDIALOG being the first one
    // sent from here.
    d->dialogProc = proc;
    HWND first = NextTabStop(dialog, 0, false);
    // TRUE from the program asks for the focus on the first tab stop; FALSE means it has seen to
    // the focus itself. The control is checked again, as the handler may have destroyed it.
    if (SendMessage(dialog, WM_INITDIALOG, first, param) && first && Find(first)) SetFocus(first);
    if (!Find(dialog)) return 0;
    if ((t.style & WS_VISIBLE) || modal) ShowWindow(dialog, SW_SHOW);
    return Find(dialog) ? dialog : 0;
}

// Both EndDialog and DialogBoxParam call this; clearing the mark first makes the second call do
// nothing.
void ReenableOwner(Window& d) {
    if (!d.ownerDisabled) return;
    d.ownerDisabled = false;
    if (Find(d.owner)) EnableWindow(d.owner, TRUE);
}

} // namespace w16

namespace w16 {

HWND NextTabStop(HWND dialog, HWND from, bool backwards) {
    Window* d = Find(dialog);
    if (!d) return 0;
    std::vector<HWND> stops;
    for (HWND c : d->children) {
        Window* w = Find(c);
        if (w && (w->style & WS_TABSTOP) && w->visible && w->enabled) stops.push_back(c);
    }
    if (stops.empty()) return 0;
    int at = -1;
    // The focus may lie in a window below a stop, which then counts as that stop.
    for (int i = 0; i < (int)stops.size(); i++)
        if (stops[i] == from || IsChildOf(stops[i], from)) at = i;
    int n = (int)stops.size();
    // From no stop at all the search begins at an end: the first going forward, the last going
    // backwards.
    if (at < 0) return backwards ? stops[n - 1] : stops[0];
    // Going n - 1 forward is one step back without a negative remainder: with 3 stops, back from 0
    // gives (0 + 2) % 3 = 2. A single stop gives itself.
    return stops[(at + (backwards ? n - 1 : 1)) % n];
}

LRESULT DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (DLGPROC proc = w->dialogProc) {
        BOOL r = proc(hwnd, message, wParam, lParam);
        // A nonzero answer from the program settles the message. After a zero one the dialog may
        // be gone, and then the default handling must not run.
        if (r || !Find(hwnd)) return r;
        if (message == WM_INITDIALOG) return FALSE;
    }
    return DefDlgProc(hwnd, message, wParam, lParam);
}

} // namespace w16

LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!Find(dialog)) return 0;
    switch (message) {
    case WM_CLOSE:
        // Closing is passed on as a press of Cancel and destroys nothing here; the program's
        // handler decides what to do.
        SendMessage(dialog, WM_COMMAND, IDCANCEL,
                    MAKELONG(GetDlgItem(dialog, IDCANCEL), BN_CLICKED));
        return 0;
    case DM_GETDEFID: {
        // The id goes in the low word and DC_HASDEFID in the high word; on 0, IsDialogMessage
        // falls back to IDOK.
        HWND b = DefaultButton(dialog);
        return b ? MAKELONG(GetDlgCtrlID(b), DC_HASDEFID) : 0;
    }
    case WM_INITDIALOG:
        return FALSE;
    case WM_ERASEBKGND: {
        Drv().FillRect(dialog, EraseArea(dialog, (HDC)wParam), GetSysColor(COLOR_BTNFACE));
        return 1;
    }
    }
    return DefWindowProc(dialog, message, wParam, lParam);
}

HWND CreateDialog(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc) {
    return MakeDialog(instance, templateName, owner, proc, 0, false);
}

HWND CreateDialogParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                       LPARAM param) {
    return MakeDialog(instance, templateName, owner, proc, param, false);
}

int DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc) {
    return DialogBoxParam(instance, templateName, owner, proc, 0);
}

// Runs its own message loop until EndDialog marks the dialog or its window is gone. The answer is
// EndDialog's result, or -1 when the dialog was not made, was destroyed, or the loop met WM_QUIT
// first.
int DialogBoxParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                   LPARAM param) {
    HWND dialog = MakeDialog(instance, templateName, owner, proc, param, true);
    if (!dialog) {
        // A dialog that ended during WM_INITDIALOG has already given its owner back.
        return -1;
    }
    for (;;) {
        Window* d = Find(dialog);
        if (!d || d->ended) break;
        MSG msg;
        if (!GetMessage(&msg, 0, 0, 0)) {
            PostQuitMessage((int)msg.wParam); // the loop outside must see it too
            break;
        }
        // The program's filters first: its modeless dialogs keep their keys under this one.
        if (CallMsgFilter(&msg, MSGF_DIALOGBOX)) continue;
        if (!IsDialogMessage(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    Window* d = Find(dialog);
    if (!d) return -1;
    int result = d->ended ? d->result : -1;
    // Before the window is destroyed, so that the owner is enabled when activation passes on.
    // After EndDialog this has no effect.
    ReenableOwner(*d);
    DestroyWindow(dialog);
    return result;
}

// Marks and hides without destroying, because it is usually called from the dialog's own
// procedure, which still needs the window. DialogBoxParam destroys it on leaving its loop; a
// modeless dialog stays, hidden.
void EndDialog(HWND dialog, int result) {
    Window* d = Find(dialog);
    if (!d || d->kind != NativeKind::Dialog) return;
    d->ended = true;
    d->result = result;
    ReenableOwner(*d);
    if (d->visible) ShowWindow(dialog, SW_HIDE);
}

// TRUE means the message has been dealt with, dispatch included, so the caller must not dispatch
// it again.
BOOL IsDialogMessage(HWND dialog, MSG* msg) {
    Window* d = Find(dialog);
    if (!d || !msg || !msg->hwnd || (msg->hwnd != dialog && !IsChildOf(dialog, msg->hwnd)))
        return FALSE;
    if (msg->message == WM_KEYDOWN) {
        HWND focus = GetFocus();
        switch (msg->wParam) {
        case VK_TAB: {
            HWND next = NextTabStop(dialog, IsChildOf(dialog, focus) ? focus : 0,
                                    GetKeyState(VK_SHIFT) < 0);
            if (next) SetFocus(next);
            return TRUE;
        }
        case VK_RETURN: {
            // Enter presses the focused push button, else the default button, else stands for IDOK
            // even if no such control exists.
            HWND button =
                IsChildOf(dialog, focus) && focus != dialog && IsPushButton(focus) ? focus : 0;
            int id = IDOK;
            if (button) {
                id = GetDlgCtrlID(button);
            } else {
                // Asked by message, so that the program's procedure can name a default of its own.
                LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
                if (HIWORD(def) == DC_HASDEFID) id = (int)(int16_t)LOWORD(def);
                button = GetDlgItem(dialog, id);
            }
            if (button && !IsWindowEnabled(button)) {
                MessageBeep(0);
                return TRUE;
            }
            SendMessage(dialog, WM_COMMAND, (WPARAM)(WORD)id, MAKELONG(button, BN_CLICKED));
            return TRUE;
        }
        case VK_ESCAPE: {
            HWND cancel = GetDlgItem(dialog, IDCANCEL);
            if (cancel && !IsWindowEnabled(cancel)) return TRUE;
            // Sent with control handle 0 when the dialog has no Cancel button, so Escape works
            // there too.
            SendMessage(dialog, WM_COMMAND, IDCANCEL, MAKELONG(cancel, BN_CLICKED));
            return TRUE;
        }
        }
    }
    // The characters of Tab, Enter and Escape are swallowed, as those keys are acted on at
    // key-down.
    if (msg->message == WM_CHAR &&
        (msg->wParam == '\t' || msg->wParam == '\r' || msg->wParam == 27))
        return TRUE;
    DispatchMessage(msg);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    Window* d = Find(dialog);
    if (!d) return 0;
    for (HWND c : d->children) {
        Window* w = Find(c);
        // Compared as a signed 16-bit number, so 0xFFFF finds the control with id -1. Of several
        // with the same id the first created is found.
        if (w && w->id == (int)(int16_t)id) return c;
    }
    return 0;
}

int GetDlgCtrlID(HWND control) {
    Window* w = Find(control);
    return w && (w->kind == NativeKind::Control || w->kind == NativeKind::Child) ? w->id : 0;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(dialog, id);
    // A missing item gives 0, which the caller cannot tell from an item answering 0.
    return item ? SendMessage(item, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) return FALSE;
    SendMessage(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item ? (UINT)SendMessage(item, BM_GETCHECK, 0, 0) : 0;
}

void SetDlgItemText(HWND dialog, int id, LPCSTR text) {
    if (HWND item = GetDlgItem(dialog, id)) SetWindowText(item, text);
}

int GetDlgItemText(HWND dialog, int id, LPSTR out, int size) {
    // Emptied first, so the caller reads an empty text when the item does not exist.
    if (out && size > 0) out[0] = 0;
    HWND item = GetDlgItem(dialog, id);
    return item ? GetWindowText(item, out, size) : 0;
}
