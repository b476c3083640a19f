// Edit > Find: the system's Find dialog, and Find Next and Find Previous after it.
#include "log/log.h"
#include "shell/shell.h"

HWND FindDialog;
static FINDREPLACE FindRecord; // the dialog's record: it stays here while the dialog is up
static char FindWhat[LOG_COLUMNS];
static DWORD FindFlags = FR_DOWN;
static UINT FindMessage;
// The window the person was in when the dialog opened (a stop's dialog, say): the keyboard goes
// back there when it closes, and not to the main window, its owner.
static HWND FindOpenedFrom;

void FindForget(void) {
    FindDialog = 0;
    FindOpenedFrom = 0;
    FindMessage = 0; // the system's number is asked for again
    FindWhat[0] = 0;
    FindFlags = FR_DOWN;
}

UINT FindMessageNumber(void) {
    if (!FindMessage) FindMessage = RegisterWindowMessage(FINDMSGSTRING);
    return FindMessage;
}

// Searches the log; a text that is nowhere is told as the system's own programs tell it, over
// the dialog while it is up.
static void Search(HWND window, BOOL down) {
    WORD flags =
        (down ? LOG_FIND_DOWN : 0) | ((FindFlags & FR_MATCHCASE) ? LOG_FIND_MATCH_CASE : 0);
    if (LogFind(window, FindWhat, flags)) return;
    char text[LOG_COLUMNS + 32];
    wsprintf(text, "Cannot find \"%s\"", (LPCSTR)FindWhat);
    HWND owner = FindDialog != 0 && IsWindow(FindDialog) ? FindDialog : window;
    MessageBox(owner, text, VEXLO_TITLE, MB_OK | MB_ICONINFORMATION);
}

void CommandFind(HWND window) {
    HWND from = GetActiveWindow();
    if (FindDialog != 0 && IsWindow(FindDialog)) {
        // Asked again from another window: the dialog comes to the front with the keyboard.
        if (from != FindDialog) FindOpenedFrom = from;
        SetActiveWindow(FindDialog);
        SetFocus(GetDlgItem(FindDialog, FIND_WHAT_EDIT));
        return;
    }
    FindMessageNumber();
    FindRecord.lStructSize = sizeof FindRecord;
    FindRecord.hwndOwner = window;
    FindRecord.hInstance = AppInstance;
    FindRecord.Flags = (FindFlags & (FR_DOWN | FR_MATCHCASE)) | FR_HIDEWHOLEWORD;
    FindRecord.lpstrFindWhat = FindWhat;
    FindRecord.wFindWhatLen = sizeof FindWhat;
    FindOpenedFrom = from;
    FindDialog = FindText(&FindRecord);
}

// F3 and Shift+F3: on with what was asked last, or the dialog when nothing was.
void CommandFindAgain(HWND window, BOOL down) {
    if (FindWhat[0] == 0) {
        CommandFind(window);
        return;
    }
    Search(window, down);
}

LRESULT OnFindMessage(HWND window, const FINDREPLACE* record) {
    if (record != &FindRecord) return 0;
    FindFlags = record->Flags;
    if (record->Flags & FR_DIALOGTERM) {
        // Told before the dialog goes: the window activated now keeps the keyboard after it.
        if (FindOpenedFrom != 0 && FindOpenedFrom != FindDialog && IsWindow(FindOpenedFrom) &&
            GetActiveWindow() == FindDialog)
            SetActiveWindow(FindOpenedFrom);
        FindDialog = 0;
        FindOpenedFrom = 0;
        return 0;
    }
    if (record->Flags & FR_FINDNEXT) Search(window, (record->Flags & FR_DOWN) != 0);
    return 0;
}
