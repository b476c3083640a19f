// The highlight rules: read from and written to the profile.
#include "log/log.h"
#include "shell/shell.h"

// "#RRGGBB,C,text": 1 with the rule filled in, 0 for anything else (the rule stays unset).
static int ParseRule(LPCSTR value, LogHighlight* rule) {
    DWORD rgb = 0;
    if (value[0] != '#') return 0;
    for (int i = 1; i <= 6; i++) {
        char c = value[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : -1;
        if (digit < 0) return 0;
        rgb = rgb << 4 | (DWORD)digit;
    }
    if (value[7] != ',' || (value[8] != '0' && value[8] != '1') || value[9] != ',') return 0;
    LPCSTR text = value + 10;
    int length = lstrlen(text);
    if (length == 0 || length >= LOG_HIGHLIGHT_TEXT) return 0;
    lstrcpy(rule->text, text);
    rule->matchCase = value[8] == '1';
    rule->colour = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    return 1;
}

void ReadHighlights(void) {
    char key[16];
    // Room beyond what a rule may hold, so that a text that is too long is seen whole as such.
    char value[10 + 2 * LOG_HIGHLIGHT_TEXT];
    for (int i = 0; i < LOG_HIGHLIGHTS; i++) {
        LogHighlight* rule = &Session->highlights[i];
        rule->text[0] = 0;
        wsprintf(key, "Highlight%d", i + 1);
        int length = GetProfileString(VEXLO_SECTION, key, "", value, sizeof value);
        if (length > 0 && length < (int)sizeof value - 1) ParseRule(value, rule);
    }
}

void WriteHighlights(void) {
    char key[16];
    char value[10 + LOG_HIGHLIGHT_TEXT];
    for (int i = 0; i < LOG_HIGHLIGHTS; i++) {
        const LogHighlight* rule = &Session->highlights[i];
        wsprintf(key, "Highlight%d", i + 1);
        if (rule->text[0] == 0) {
            WriteProfileString(VEXLO_SECTION, key, 0); // an unset rule leaves no key behind
            continue;
        }
        wsprintf(value, "#%02X%02X%02X,%d,%s", GetRValue(rule->colour), GetGValue(rule->colour),
                 GetBValue(rule->colour), rule->matchCase ? 1 : 0, rule->text);
        WriteProfileString(VEXLO_SECTION, key, value);
    }
}

// ---- The dialog.

// The colours a rule can take, by name; a colour from the profile that is none of them is
// offered as well, under its number.
static const struct {
    LPCSTR name;
    COLORREF colour;
} HighlightColours[] = {
    {"Red", RGB(255, 0, 0)},       {"Maroon", RGB(128, 0, 0)},     {"Green", RGB(0, 128, 0)},
    {"Lime", RGB(0, 255, 0)},      {"Blue", RGB(0, 0, 255)},       {"Navy", RGB(0, 0, 128)},
    {"Teal", RGB(0, 128, 128)},    {"Aqua", RGB(0, 255, 255)},     {"Purple", RGB(128, 0, 128)},
    {"Fuchsia", RGB(255, 0, 255)}, {"Olive", RGB(128, 128, 0)},    {"Yellow", RGB(255, 255, 0)},
    {"Grey", RGB(128, 128, 128)},  {"Silver", RGB(192, 192, 192)}, {"Black", RGB(0, 0, 0)},
};

static void FillRow(HWND dialog, int row) {
    const LogHighlight* rule = &Session->highlights[row];
    int id = HIGHLIGHT_ROW(row);
    SendDlgItemMessage(dialog, id + HIGHLIGHT_TEXT, EM_LIMITTEXT, LOG_HIGHLIGHT_TEXT - 1, 0);
    SetDlgItemText(dialog, id + HIGHLIGHT_TEXT, rule->text);
    CheckDlgButton(dialog, id + HIGHLIGHT_CASE, rule->matchCase ? 1 : 0);
    int chosen = -1;
    for (const auto& c : HighlightColours) {
        int index =
            (int)SendDlgItemMessage(dialog, id + HIGHLIGHT_COLOUR, CB_ADDSTRING, 0, (LPARAM)c.name);
        SendDlgItemMessage(dialog, id + HIGHLIGHT_COLOUR, CB_SETITEMDATA, index, (LPARAM)c.colour);
        if (rule->text[0] != 0 && c.colour == rule->colour) chosen = index;
    }
    if (rule->text[0] != 0 && chosen < 0) {
        char name[16];
        wsprintf(name, "#%02X%02X%02X", GetRValue(rule->colour), GetGValue(rule->colour),
                 GetBValue(rule->colour));
        chosen =
            (int)SendDlgItemMessage(dialog, id + HIGHLIGHT_COLOUR, CB_ADDSTRING, 0, (LPARAM)name);
        SendDlgItemMessage(dialog, id + HIGHLIGHT_COLOUR, CB_SETITEMDATA, chosen,
                           (LPARAM)rule->colour);
    }
    SendDlgItemMessage(dialog, id + HIGHLIGHT_COLOUR, CB_SETCURSEL, chosen < 0 ? 0 : chosen, 0);
}

static void TakeRow(HWND dialog, int row) {
    LogHighlight* rule = &Session->highlights[row];
    int id = HIGHLIGHT_ROW(row);
    GetDlgItemText(dialog, id + HIGHLIGHT_TEXT, rule->text, LOG_HIGHLIGHT_TEXT);
    rule->matchCase = IsDlgButtonChecked(dialog, id + HIGHLIGHT_CASE) ? 1 : 0;
    LRESULT index = SendDlgItemMessage(dialog, id + HIGHLIGHT_COLOUR, CB_GETCURSEL, 0, 0);
    rule->colour = index < 0 ? HighlightColours[0].colour
                             : (COLORREF)SendDlgItemMessage(dialog, id + HIGHLIGHT_COLOUR,
                                                            CB_GETITEMDATA, index, 0);
}

BOOL HIGHLIGHTPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        for (int row = 0; row < LOG_HIGHLIGHTS; row++)
            FillRow(dialog, row);
        return TRUE;
    case WM_COMMAND:
        if (wParam == IDOK) {
            for (int row = 0; row < LOG_HIGHLIGHTS; row++)
                TakeRow(dialog, row);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (wParam == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

void CommandHighlight(HWND window) {
    FARPROC thunk = MakeProcInstance(reinterpret_cast<FARPROC>(HIGHLIGHTPROC), AppInstance);
    if (DialogBox(AppInstance, "Highlight", window, reinterpret_cast<DLGPROC>(thunk)) == IDOK)
        InvalidateRect(window, 0, TRUE);
    FreeProcInstance(thunk);
}
