// The Find dialog: a system dialog of edit, check box, radio buttons and push buttons, which
// tells its owner through the registered message what the person asks for.
#include "w16/user/core.h"

#include <cstring>

using namespace w16;

namespace {

// Runs a modeless Find dialog that reports to its owner by message. FindText checks the caller's
// FINDREPLACE, builds the dialog from this template and returns while it is still open.
// FindDialogProc keeps the pointer to that record in the window's extra bytes, and Tell refreshes
// the record and sends it on Find Next and on closing. The record and its text buffer stay the
// caller's and must outlive the dialog. The control numbers here have to match the FIND_ constants
// in the code.
const char kFindTemplate[] = R"(
FIND DIALOG 30, 73, 236, 62
STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT
CAPTION "Find"
FONT 8, "Helv"
BEGIN
  CONTROL "Fi&nd what:", -1, "static", SS_LEFT, 4, 8, 42, 8
  CONTROL "", 1152, "edit", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP, 47, 7, 128, 12
  CONTROL "Match &case", 1041, "button", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 4, 42, 64, 12
  CONTROL "Direction", -1, "static", SS_LEFT, 107, 28, 68, 8
  CONTROL "&Up", 1056, "button", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 111, 40, 24, 12
  CONTROL "&Down", 1057, "button", BS_AUTORADIOBUTTON, 138, 40, 32, 12
  CONTROL "&Find Next", 1, "button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 182, 5, 50, 14
  CONTROL "Cancel", 2, "button", BS_PUSHBUTTON | WS_TABSTOP, 182, 23, 50, 14
END
)";

const DialogTemplate* FindTemplate() {
    static Resources parsed;
    static bool done = false;
    if (!done) {
        std::string error;
        // A failed parse leaves done false, so the next call tries again. After a success the
        // returned pointer stays valid, because it points into the static parsed.
        done = ParseResources(kFindTemplate, parsed, error);
        if (!done) return nullptr;
    }
    auto it = parsed.dialogs.find(ResNameOf("FIND"));
    return it == parsed.dialogs.end() ? nullptr : &it->second;
}

FINDREPLACE* RecordOf(HWND dialog) {
    Window* w = Find(dialog);
    // Until WM_INITDIALOG has stored the pointer the extra bytes are too short, and the null
    // result makes WM_COMMAND leave the message alone.
    if (!w || w->extra.size() < sizeof(FINDREPLACE*)) return nullptr;
    FINDREPLACE* fr;
    std::memcpy(&fr, w->extra.data(), sizeof fr);
    return fr;
}

void Tell(HWND dialog, FINDREPLACE* fr, DWORD what) {
    // The answer bits of the last message are cleared first, and the caller's other bits stay.
    // FR_HIDEUPDOWN | FR_DOWN with Up now chosen and FR_FINDNEXT to report becomes FR_HIDEUPDOWN |
    // FR_FINDNEXT.
    fr->Flags &= ~(FR_FINDNEXT | FR_DIALOGTERM | FR_DOWN | FR_MATCHCASE);
    if (IsDlgButtonChecked(dialog, FIND_DOWN)) fr->Flags |= FR_DOWN;
    if (IsDlgButtonChecked(dialog, FIND_MATCH_CASE)) fr->Flags |= FR_MATCHCASE;
    fr->Flags |= what;
    GetDlgItemText(dialog, FIND_WHAT_EDIT, fr->lpstrFindWhat, (int)fr->wFindWhatLen);
    SendMessage(fr->hwndOwner, RegisterWindowMessage(FINDMSGSTRING), 0, (LPARAM)fr);
}

void EnableFindNext(HWND dialog) {
    EnableWindow(GetDlgItem(dialog, IDOK),
                 SendDlgItemMessage(dialog, FIND_WHAT_EDIT, WM_GETTEXTLENGTH, 0, 0) > 0);
}

BOOL FindDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        FINDREPLACE* fr = (FINDREPLACE*)lParam;
        Window* w = Find(dialog);
        // The pointer is stored before the edit's text is set, so that a command sent by that
        // change already finds its record.
        w->extra.resize(sizeof fr);
        std::memcpy(w->extra.data(), &fr, sizeof fr);
        SendDlgItemMessage(dialog, FIND_WHAT_EDIT, EM_LIMITTEXT, fr->wFindWhatLen - 1, 0);
        // Reads at most wFindWhatLen - 1 characters, so a buffer without a closing zero is not
        // overrun. FindText has refused a length of 0.
        std::string start(fr->lpstrFindWhat, strnlen(fr->lpstrFindWhat, fr->wFindWhatLen - 1));
        SetDlgItemText(dialog, FIND_WHAT_EDIT, start.c_str());
        CheckDlgButton(dialog, FIND_MATCH_CASE, (fr->Flags & FR_MATCHCASE) ? 1 : 0);
        CheckDlgButton(dialog, (fr->Flags & FR_DOWN) ? FIND_DOWN : FIND_UP, 1);
        if (fr->Flags & FR_HIDEMATCHCASE) ShowWindow(GetDlgItem(dialog, FIND_MATCH_CASE), SW_HIDE);
        if (fr->Flags & FR_NOMATCHCASE) EnableWindow(GetDlgItem(dialog, FIND_MATCH_CASE), FALSE);
        for (int id : {FIND_UP, FIND_DOWN}) {
            if (fr->Flags & FR_HIDEUPDOWN) ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
            if (fr->Flags & FR_NOUPDOWN) EnableWindow(GetDlgItem(dialog, id), FALSE);
        }
        EnableFindNext(dialog);
        return TRUE;
    }
    case WM_COMMAND: {
        FINDREPLACE* fr = RecordOf(dialog);
        if (!fr) return FALSE;
        if (wParam == FIND_WHAT_EDIT && HIWORD(lParam) == EN_CHANGE) {
            EnableFindNext(dialog);
            return TRUE;
        }
        if (wParam == IDOK) {
            // The command can come from the Enter key as well as from a click, so the button's
            // state is tested before a search is sent.
            if (IsWindowEnabled(GetDlgItem(dialog, IDOK))) Tell(dialog, fr, FR_FINDNEXT);
            return TRUE;
        }
        if (wParam == IDCANCEL) {
            // The owner is told before the window goes, since Tell reads the controls.
            Tell(dialog, fr, FR_DIALOGTERM);
            DestroyWindow(dialog);
            return TRUE;
        }
        return FALSE;
    }
    case WM_CLOSE:
        // Closing takes the Cancel path, so the owner gets FR_DIALOGTERM here too.
        SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    }
    return FALSE;
}

} // namespace

HWND FindText(FINDREPLACE* fr) {
    CommDlgSetError(0);
    if (!Running() || !fr || fr->lStructSize != sizeof(FINDREPLACE) || !Find(fr->hwndOwner) ||
        !fr->lpstrFindWhat) {
        CommDlgSetError(CDERR_INITIALIZATION);
        return 0;
    }
    if (fr->wFindWhatLen == 0) {
        CommDlgSetError(FRERR_BUFFERLENGTHZERO);
        return 0;
    }
    const DialogTemplate* t = FindTemplate();
    if (!t) {
        CommDlgSetError(CDERR_INITIALIZATION);
        return 0;
    }
    HWND dialog =
        MakeDialogOf(*t, "Find", 0, fr->hwndOwner, (DLGPROC)FindDialogProc, (LPARAM)fr, false);
    if (!dialog) {
        CommDlgSetError(CDERR_INITIALIZATION);
        return 0;
    }
    ShowWindow(dialog, SW_SHOW);
    return dialog;
}
