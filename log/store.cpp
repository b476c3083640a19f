// The log text store: characters into lines, line ends, the line limit, clearing, the marker.
#include "log/internal.h"

#include <cstring>

// The clear after a failed line allocation writes the marker line, which can meet the same
// failure; allowing one such clear per outermost call ends that nesting.
static int AddDepth;
static int MemoryCleared;
// A save inside the outermost call failed and the clear behind it dropped lines: the call
// gives 0, whatever became of its own text.
static int LinesDropped;

static void SetClassIcon(HWND window, WORD id) {
    SetClassWord(window, GCW_HICON, LoadIcon(AppInstance, MAKEINTRESOURCE(id)));
}

static int16_t ToShort(long value) {
    if (value > INT16_MAX) return INT16_MAX;
    if (value < INT16_MIN) return INT16_MIN;
    return (int16_t)value;
}

// The one cell that the paint draws for the cursor position; erases nothing.
static void InvalidateCell(HWND window) {
    long left = (long)(Session->cursorColumn - LogShownColumn()) * Session->charWidth;
    long top = (long)(Session->currentLine - LogShownLine()) * Session->lineHeight;
    RECT cell;
    cell.left = ToShort(left);
    cell.top = ToShort(top);
    cell.right = ToShort(left + Session->charWidth);
    cell.bottom = ToShort(top + Session->lineHeight);
    InvalidateRect(window, &cell, FALSE);
}

// A new block for the current line as it stands after any clear. When memory is short the log
// is saved and cleared once and the allocation tried again; 0 (after a beep) when that fails.
static int NewCurrentBlock(HWND window) {
    LogLine* line = LogLineNew();
    if (line == 0) {
        if (MemoryCleared) {
            MessageBeep(0);
            return 0;
        }
        MemoryCleared = 1;
        if (!LogSave(window, 0)) LinesDropped = 1;
        LogClear(window);
        line = LogLineNew();
        if (line == 0) {
            MessageBeep(0);
            return 0;
        }
    }
    int index = Session->currentLine;
    if (index >= LOG_LINES) {
        LogLineFree(line);
        return 0;
    }
    if (Session->lines[index] != 0) LogLineFree(Session->lines[index]);
    Session->lines[index] = line;
    return 1;
}

// The current line's block. A failed allocation can leave the current line without one; it
// gets one here before anything is written to it. Null while a full log is being saved (the
// current line is then one past the table) or when no block can be had.
static LogLine* CurrentBlock(HWND window) {
    if (Session->currentLine >= LOG_LINES) return 0;
    if (Session->lines[Session->currentLine] == 0 && !NewCurrentBlock(window)) return 0;
    return Session->lines[Session->currentLine];
}

static int EndLine(HWND window, COLORREF colour) {
    LogLine* line = CurrentBlock(window);
    if (line == 0) return 0;
    line->colour = colour;
    line->length = line->written < LOG_COLUMNS ? line->written : LOG_COLUMNS;
    Session->currentLine++;
    if (Session->currentLine == LOG_LINES) {
        if (!LogSave(window, 0)) LinesDropped = 1;
        LogClear(window);
    }
    if (!NewCurrentBlock(window)) return 0;
    LogAutoScroll(window);
    return 1;
}

static int StoreByte(HWND window, char c) {
    LogLine* line = CurrentBlock(window);
    if (line == 0) return 0;
    int column = Session->cursorColumn;
    line->text[column] = c;
    if (line->written < column + 1) line->written = (int16_t)(column + 1);
    InvalidateCell(window);
    if (column < LOG_COLUMNS - 1) {
        Session->cursorColumn++;
        return 1;
    }
    if (Session->autowrap) return LogAddText(window, LOG_DEFAULT_COLOUR, "\r\n", 2);
    return 1; // the cursor stays in the last column
}

static int AddText(HWND window, COLORREF colour, LPCSTR text, int16_t length) {
    if (Session->currentLine == LOG_ICON_SWITCH_LINE) SetClassIcon(window, LOG_ICON_GROWN);
    for (int i = 0; i < length; i++) {
        int ok = 1;
        switch ((unsigned char)text[i]) {
        case 7:
            MessageBeep(0);
            break;
        case 8:
            if (Session->cursorColumn > 0) Session->cursorColumn--;
            break;
        case 10:
            ok = EndLine(window, colour);
            break;
        case 13:
            Session->cursorColumn = 0;
            if (Session->newline) ok = EndLine(window, colour);
            break;
        default:
            ok = StoreByte(window, text[i]);
            break;
        }
        if (!ok) return 0; // the rest of the text is dropped, and so is the crash mode save
    }
    if (Session->crashMode) LogSave(window, 0);
    return 1;
}

int LogAddText(HWND window, COLORREF colour, LPCSTR text, int16_t length) {
    if (Session == 0) return 0;
    if (AddDepth == 0) {
        MemoryCleared = 0;
        LinesDropped = 0;
    }
    AddDepth++;
    int result = AddText(window, colour, text, length);
    AddDepth--;
    return AddDepth == 0 && LinesDropped ? 0 : result;
}

int LogAutoScroll(HWND window) {
    if (Session == 0) return 1;
    if (Session->visibleRows < Session->currentLine) Session->firstLine++;
    LogSetVerticalBar(window);
    InvalidateRect(window, 0, TRUE);
    return 1;
}

// A whole red line: CR LF, or CR alone while the newline flag is on, where the CR already ends
// the line and an LF would end a second, empty one.
static int AddRedLine(HWND window, char* text, int length) {
    text[length++] = '\r';
    if (!Session->newline) text[length++] = '\n';
    return LogAddText(window, LOG_RED, text, (int16_t)length);
}

void LogClear(HWND window) {
    if (Session == 0) return;
    // Ended lines that no save wrote are gone with the clear: the new log says how many.
    int ended = Session->currentLine < LOG_LINES ? Session->currentLine : LOG_LINES;
    int dropped = ended - Session->firstUnsaved;
    int last = Session->currentLine < LOG_LINES ? Session->currentLine : LOG_LINES - 1;
    for (int i = 1; i <= last; i++) {
        if (Session->lines[i] != 0) {
            LogLineFree(Session->lines[i]);
            Session->lines[i] = 0;
        }
    }
    Session->cursorColumn = 0;
    Session->currentLine = 0;
    Session->firstLine = 0;
    Session->firstColumn = 0;
    Session->firstUnsaved = 0;
    // Colour and length stay until the marker line ends line 0.
    LogLine* first = Session->lines[0];
    memset(first->text, ' ', LOG_COLUMNS);
    first->written = 0;
    LogMark(window);
    if (dropped > 0 && Session != 0) {
        char notice[64];
        AddRedLine(window, notice,
                   wsprintf(notice, "*** %d line%s discarded without being saved ***", dropped,
                            dropped == 1 ? "" : "s"));
    }
    SetClassIcon(window, LOG_ICON_SHORT);
    InvalidateRect(window, 0, TRUE);
}

int LogMark(HWND window) {
    char date[9];
    char time[9];
    char line[128];
    _strtime(time);
    _strdate(date);
    int length =
        wsprintf(line, "%%----------------------%s - %s----------------------%%", date, time);
    return AddRedLine(window, line, length);
}
