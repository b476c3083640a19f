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
    // Room for one byte more than a rule may hold, so that a text that is too long shows as such.
    char value[10 + LOG_HIGHLIGHT_TEXT + 1];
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
