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

// The cells stored since the last flush: a run of columns of one line (the cursor moves by
// one column at a time, so they always are one). The run is invalidated as one rectangle,
// which is exactly the area of its cells invalidated one by one, without erasing. It is
// flushed before anything that could paint or move the view, and dropped when the whole
// client area is invalidated after the line's end, which covers it.
static int RunFirst = -1; // no run
static int RunLast;
static int RunLine;

static void FlushCells(HWND window) {
    if (RunFirst < 0) return;
    long left = (long)(RunFirst - LogShownColumn()) * Session->charWidth;
    long right = (long)(RunLast + 1 - LogShownColumn()) * Session->charWidth;
    long top = (long)(RunLine - LogShownLine()) * Session->lineHeight;
    RECT cells;
    cells.left = ToShort(left);
    cells.top = ToShort(top);
    cells.right = ToShort(right);
    cells.bottom = ToShort(top + Session->lineHeight);
    RunFirst = -1;
    InvalidateRect(window, &cells, FALSE);
}

// The cells of columns `from` ... `to` of the current line join the run.
static void InvalidateCells(HWND window, int from, int to) {
    if (RunFirst >= 0 &&
        (RunLine != Session->currentLine || to < RunFirst - 1 || from > RunLast + 1))
        FlushCells(window);
    if (RunFirst < 0) {
        RunFirst = from;
        RunLast = to;
        RunLine = Session->currentLine;
        return;
    }
    if (from < RunFirst) RunFirst = from;
    if (to > RunLast) RunLast = to;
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
        FlushCells(window);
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
    if (line == 0) {
        FlushCells(window);
        return 0;
    }
    line->colour = colour;
    line->length = line->written < LOG_COLUMNS ? line->written : LOG_COLUMNS;
    Session->currentLine++;
    if (Session->currentLine == LOG_LINES) {
        FlushCells(window);
        if (!LogSave(window, 0)) LinesDropped = 1;
        LogClear(window);
    }
    if (!NewCurrentBlock(window)) {
        FlushCells(window);
        return 0;
    }
    RunFirst = -1; // within the whole client area that the scroll invalidates
    LogAutoScroll(window);
    return 1;
}

static int AddText(HWND window, COLORREF colour, LPCSTR text, int16_t length) {
    if (Session->currentLine == LOG_ICON_SWITCH_LINE) SetClassIcon(window, LOG_ICON_GROWN);
    int at = 0;
    while (at < length) {
        // A byte to store needs the current line's block; a control byte acts without one.
        static char Unstored[LOG_COLUMNS]; // never written: a step that stores has a block
        LogLine* line = 0;
        if (text[at] != 7 && text[at] != 8 && text[at] != 10 && text[at] != 13) {
            line = CurrentBlock(window);
            if (line == 0) {
                FlushCells(window);
                return 0; // the rest of the text is dropped, and so is the crash mode save
            }
        }
        LogLineBuild build = {line != 0 ? line->text : Unstored,
                              line != 0 ? line->written : (int16_t)0, Session->cursorColumn};
        LogStep step =
            LogBuildStep(&build, Session->newline, Session->autowrap, text + at, length - at);
        at += step.taken;
        if (line != 0) line->written = build.written;
        Session->cursorColumn = build.column;
        if (step.last >= step.first) InvalidateCells(window, step.first, step.last);
        int ok = 1;
        switch (step.stop) {
        case LOG_STOP_BEEP:
            MessageBeep(0);
            break;
        case LOG_STOP_LINE_END:
            ok = EndLine(window, colour);
            break;
        case LOG_STOP_WRAP:
            FlushCells(window);
            ok = LogAddText(window, LOG_DEFAULT_COLOUR, "\r\n", 2);
            break;
        default:
            break;
        }
        if (!ok) {
            FlushCells(window);
            return 0; // the rest of the text is dropped, and so is the crash mode save
        }
    }
    FlushCells(window);
    if (Session->crashMode) LogSave(window, 0);
    return 1;
}

static LogTextRoute Route;

void LogRouteText(LogTextRoute route) {
    Route = route;
}

int LogAddText(HWND window, COLORREF colour, LPCSTR text, int16_t length) {
    if (Route != 0) return Route(colour, text, length);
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

// A whole red line, ended as the newline flag wants it.
static int AddRedLine(HWND window, char* text, int length) {
    return LogAddText(window, LOG_RED, text, (int16_t)LogEndText(text, length, Session->newline));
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
    char line[LOG_MARKER_SIZE];
    _strtime(time);
    _strdate(date);
    return AddRedLine(window, line, LogFormatMarker(line, date, time));
}
