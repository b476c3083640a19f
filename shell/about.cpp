// The About box: its labels are the format texts for what they show.
#include "log/log.h"
#include "shell/shell.h"

static char AboutLabel[ABOUT_TEXT_SIZE];
// wsprintf may write up to 1024 bytes; the result is cut to the label size before it is shown.
static char AboutText[1024];

// Shows the formatted text in the control, cut to ABOUT_TEXT_SIZE - 1 characters.
static void ShowAboutText(HWND dialog, int id) {
    AboutText[ABOUT_TEXT_SIZE - 1] = 0;
    SetDlgItemText(dialog, id, AboutText);
}

static void ReadAboutLabel(HWND dialog, int id) {
    GetDlgItemText(dialog, id, AboutLabel, ABOUT_TEXT_SIZE);
}

static void ShowAboutString(HWND dialog, int id, UINT stringId) {
    AboutText[0] = 0; // an absent string shows as nothing
    LoadString(AppInstance, stringId, AboutText, ABOUT_TEXT_SIZE);
    ShowAboutText(dialog, id);
}

static UINT ModeString(DWORD flags) {
    if (flags & WF_ENHANCED) return STR_ENHANCED_MODE;
    if (flags & WF_STANDARD) return STR_STANDARD_MODE;
    if (flags & WF_WLO) return STR_WLO_MODE;
    return STR_UNDEFINED_MODE;
}

static void AboutInit(HWND dialog) {
    DWORD version = GetVersion();
    int major = LOBYTE(LOWORD(version));
    int minor = HIBYTE(LOWORD(version));
    ReadAboutLabel(dialog, ABOUT_WINDOWS);
    wsprintf(AboutText, AboutLabel, major, minor == 10 ? 1 : 0);
    ShowAboutText(dialog, ABOUT_WINDOWS);

    ReadAboutLabel(dialog, ABOUT_VERSION);
    wsprintf(AboutText, AboutLabel, VEXLO_VERSION_MAJOR, VEXLO_VERSION_MINOR, VEXLO_VERSION_BUILD);
    ShowAboutText(dialog, ABOUT_VERSION);

    ShowAboutString(dialog, ABOUT_CREDIT, STR_CREDIT);
    ShowAboutString(dialog, ABOUT_MODE, ModeString(GetWinFlags()));

    DWORD kilobytes = GetFreeSpace(0) >> 10;
    ReadAboutLabel(dialog, ABOUT_MEMORY);
    wsprintf(AboutText, AboutLabel, kilobytes);
    ShowAboutText(dialog, ABOUT_MEMORY);
}

BOOL ABOUTDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    if (message == WM_INITDIALOG) {
        AboutInit(dialog);
        return 1;
    }
    // Only OK (or Enter) closes the box; Escape's command 2 is not handled.
    if (message == WM_COMMAND && wParam == IDOK) {
        EndDialog(dialog, 1);
        return 1;
    }
    return 0;
}
