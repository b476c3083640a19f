// Selection of whole lines by mouse and keyboard, the copy to the clipboard and the search.
#include "log/internal.h"

#include <cstring>

// The last line there is: the current one while it holds text, else the one before it.
static int LastFilledLine(void) {
    int current = Session->currentLine < LOG_LINES ? Session->currentLine : LOG_LINES - 1;
    const LogLine* line = Session->lines[current];
    if ((line == 0 || line->written == 0) && current > 0) return current - 1;
    return current;
}

// A line that can be selected: none past the last that holds text.
static int ClampLine(long line) {
    int last = LastFilledLine();
    if (line < 0) return 0;
    if (line > last) return last;
    return (int)line;
}

// Scrolls the least that brings the line into view; the scroll limits stay the bar's.
static void ShowLine(HWND window, int line) {
    int top = LogShownLine();
    int rows = Session->visibleRows > 0 ? Session->visibleRows : 1;
    int target = top;
    if (line < top) target = line;
    if (line >= top + rows) target = line - rows + 1;
    if (target == top) return;
    int limit = Session->currentLine - Session->visibleRows;
    if (target > limit) target = limit;
    if (target < 0) target = 0;
    Session->firstLine = (int16_t)target;
    SetScrollPos(window, SB_VERT, Session->firstLine, TRUE);
}

// The caret goes to the line; with extend the anchor stays (a selection it starts there).
static void MoveCaret(HWND window, int line, int extend) {
    if (!extend || !Session->selected) Session->anchorLine = (int16_t)line;
    Session->caretLine = (int16_t)line;
    Session->selected = 1;
    ShowLine(window, line);
    InvalidateRect(window, 0, TRUE);
}

int LogMouse(HWND window, UINT message, WORD keys, int x, int y) {
    (void)x;
    if (Session == 0 || Session->lineHeight == 0) return 0;
    // A drag above or below the client area goes on a line at a time.
    long row = y < 0 ? -1 : y / Session->lineHeight;
    int line = ClampLine(LogShownLine() + row);
    switch (message) {
    case WM_LBUTTONDOWN:
        MoveCaret(window, line, (keys & MK_SHIFT) != 0);
        return 1;
    case WM_MOUSEMOVE:
        if (!(keys & MK_LBUTTON) || !Session->selected || line == Session->caretLine) return 0;
        MoveCaret(window, line, 1);
        return 1;
    default:
        return 0;
    }
}

int LogSelectKey(HWND window, WORD key) {
    if (Session == 0) return 0;
    int caret = Session->selected ? Session->caretLine : LastFilledLine();
    int page = Session->visibleRows > 0 ? Session->visibleRows : 1;
    long target;
    switch (key) {
    case VK_UP:
        target = caret - 1;
        break;
    case VK_DOWN:
        target = caret + 1;
        break;
    case VK_PRIOR:
        target = caret - page;
        break;
    case VK_NEXT:
        target = caret + page;
        break;
    case VK_HOME:
        target = 0;
        break;
    case VK_END:
        target = LastFilledLine();
        break;
    default:
        return 0;
    }
    if (!Session->selected) {
        Session->anchorLine = (int16_t)caret;
        Session->caretLine = (int16_t)caret;
        Session->selected = 1;
    }
    MoveCaret(window, ClampLine(target), 1);
    return 1;
}

void LogSelectAll(HWND window) {
    if (Session == 0) return;
    Session->anchorLine = 0;
    Session->caretLine = (int16_t)LastFilledLine();
    Session->selected = 1;
    InvalidateRect(window, 0, TRUE);
}

void LogSelectNone(HWND window) {
    if (Session == 0 || !Session->selected) return;
    Session->selected = 0;
    InvalidateRect(window, 0, TRUE);
}

int LogCopy(HWND window) {
    if (Session == 0) return 0;
    int first = LastFilledLine(), last = first;
    if (Session->selected) {
        first = Session->anchorLine < Session->caretLine ? Session->anchorLine : Session->caretLine;
        last = Session->anchorLine < Session->caretLine ? Session->caretLine : Session->anchorLine;
        first = ClampLine(first);
        last = ClampLine(last);
    }
    DWORD bytes = (DWORD)(last - first + 1) * (LOG_SHOWN_MAX + 1) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes);
    char* text = block ? (char*)GlobalLock(block) : 0;
    if (text == 0) {
        if (block) GlobalFree(block);
        MessageBeep(0);
        return 0;
    }
    DWORD at = 0;
    for (int i = first; i <= last; i++) {
        at += (DWORD)LogLineShown(i, text + at);
        text[at++] = '\n';
    }
    text[at] = 0;
    GlobalUnlock(block);
    if (!OpenClipboard(window)) {
        GlobalFree(block);
        MessageBeep(0);
        return 0;
    }
    EmptyClipboard();
    int put = SetClipboardData(CF_TEXT, block) != 0;
    if (!put) GlobalFree(block); // not taken: still ours
    CloseClipboard();
    if (!put) MessageBeep(0);
    return put;
}

int LogFind(HWND window, LPCSTR what, WORD flags) {
    if (Session == 0 || what == 0 || what[0] == 0) return 0;
    int down = (flags & LOG_FIND_DOWN) != 0;
    int last = Session->currentLine < LOG_LINES ? Session->currentLine : LOG_LINES - 1;
    int from = Session->selected ? Session->caretLine + (down ? 1 : -1) : (down ? 0 : last);
    char shown[LOG_SHOWN_MAX];
    for (int i = from; i >= 0 && i <= last; i += down ? 1 : -1) {
        int length = LogLineShown(i, shown);
        if (!LogTextHolds(shown, length, what, (flags & LOG_FIND_MATCH_CASE) != 0)) continue;
        Session->selected = 0; // a found line is selected alone
        MoveCaret(window, i, 0);
        return 1;
    }
    return 0;
}
