// Log window: session block, log text store, log view and log file saving.
#pragma once
#include "w16/windows.h"

#define LOG_COLUMNS 128
#define LOG_LINES 16000
#define LOG_ICON_SHORT 400
#define LOG_ICON_GROWN 450
#define LOG_ICON_SWITCH_LINE 5
#define LOG_BLUE 0x00FF0000L
#define LOG_RED 0x000000FFL
#define LOG_DEFAULT_COLOUR 0L
#define LOG_BLOCK_FLAGS (GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE)

struct LogLine {
    HGLOBAL blockHandle;
    int16_t length;
    COLORREF colour;
    char text[LOG_COLUMNS];
    char terminator;
    int16_t
        written; // columns through the rightmost one written so far; the length a line end stores
};

struct SessionBlock {
    char fileName[256];
    OFSTRUCT openFile;
    HFILE logFile;
    WORD atomTrace;
    WORD newline;
    WORD autowrap;
    WORD crashMode;
    WORD hexDump;
    WORD atomDump;
    WORD singleStep;
    HFONT font;
    LOGFONT fontDescription;
    COLORREF defaultColour;
    WORD clientWidth;
    WORD clientHeight;
    int16_t visibleColumns;
    int16_t visibleRows;
    int16_t firstColumn;
    int16_t firstLine;
    int16_t cursorColumn;
    int16_t currentLine;
    WORD charWidth;
    WORD lineHeight;
    int16_t firstUnsaved;
    WORD saveFailureTold; // a failed save has been told; no box again until a save succeeds
    HGLOBAL blockHandle;
    LogLine* lines[LOG_LINES];
};

// Program-wide handles and the one session block, kept for the whole program.
extern HINSTANCE AppInstance;
extern HWND MainWindow;
extern SessionBlock* Session; // null when not made or released

// ---- Session block.
BOOL SessionBlockCreate(void);  // block, first line, font description; 0 on failure
void SessionBlockRelease(void); // font, every line, the block; Session becomes null

// ---- Line building: how the bytes of LogAddText become lines (control characters, the cut at
// the last column, autowrap and newline, the marker). Pure: it touches only the line it is
// given, so that the log window and the dump tools build exactly the same lines.

// The line being built: its columns, what of them was stored, the cursor.
struct LogLineBuild {
    char* text;      // LOG_COLUMNS columns; spaces where nothing was stored
    int16_t written; // columns through the rightmost one stored: the line's length at its end
    int16_t column;  // the cursor, 0 ... LOG_COLUMNS - 1
};

// Why a step of line building stopped.
enum LogStop {
    LOG_STOP_GO_ON,    // nothing for the caller: go on with the rest of the text, if any
    LOG_STOP_BEEP,     // a BEL: the caller beeps; the BEL is not stored, the cursor stays
    LOG_STOP_LINE_END, // an LF, or a CR with the newline flag on: the line ends in the text's
                       // colour
    LOG_STOP_WRAP,     // the last column was stored with autowrap on: the caller adds "\r\n"
                       // in the default colour, as a text of its own, before the rest
};

struct LogStep {
    int taken; // bytes of the text used, the one that stopped the step included
    int first; // the columns stored, first ... last; none when last < first
    int last;
    int stop; // LogStop
};

// Stores bytes from `text` at the cursor until the text ends or a byte calls for the caller.
// The columns stored are always one run, so one rectangle invalidates them.
LogStep LogBuildStep(LogLineBuild* line, WORD newline, WORD autowrap, const char* text, int length);
// After a line end: the next line starts empty; the cursor stays where it is.
void LogBuildNextLine(LogLineBuild* line);

// Where whole lines go when a text is built in one call: `line` gets each ended line (its
// stored columns) with its colour, and a result of 0 drops the rest of the text; `beep` (may
// be null) is told of a BEL.
struct LogLineSink {
    int (*line)(void* context, const char* text, int length, COLORREF colour);
    void (*beep)(void* context);
    void* context;
};
// A whole text, autowrap included, as LogAddText builds it. Result 1, or 0 when the sink
// stopped it.
int LogBuildText(LogLineBuild* line, WORD newline, WORD autowrap, COLORREF colour, LPCSTR text,
                 int length, const LogLineSink* sink);

// The marker line: "%", 22 "-", `date`, " - ", `time`, 22 "-", "%" (65 bytes with eight-byte
// texts) into `out` of LOG_MARKER_SIZE bytes, zero-ended, with room for LogEndText behind it.
// Result: its length.
#define LOG_MARKER_SIZE 128
int LogFormatMarker(char* out, const char* date, const char* time);
// Ends a text of `length` bytes in `out` as one whole line: CR LF, or CR alone while the newline
// flag is on, where the CR already ends the line and an LF would end a second, empty one.
// `out` needs two bytes of room behind the text. Result: the new length.
int LogEndText(char* out, int length, WORD newline);

// ---- Log text store.
int LogAddText(HWND window, COLORREF colour, LPCSTR text, int16_t length);
// A program without the window (the dump tools) takes LogAddText's text itself: with a route
// set, every call hands its text there, and the route's result is the call's. Null: the window.
typedef int (*LogTextRoute)(COLORREF colour, LPCSTR text, int16_t length);
void LogRouteText(LogTextRoute route);
void LogClear(HWND window);
int LogMark(HWND window);
int LogAutoScroll(HWND window);

// ---- Log view.
int LogPaint(HWND window);
int LogResize(HWND window, WORD width, WORD height);
int LogVScroll(HWND window, WORD code, WORD thumb);
int LogHScroll(HWND window, WORD code, WORD thumb);
int LogKeyDown(HWND window, WORD key);
int LogCreateFont(HWND window);
int LogChooseFont(HWND window);

// ---- Log file saving.
int LogChooseFile(HWND window, WORD saveAs);
// This run's log file, in place of the profile's "logfile", which stays as it is (until a file
// is picked in the save dialog, which is kept as always).
void LogSetRunFile(LPCSTR name);
// 1 when there was nothing to save or every line was written; 0 otherwise. A failure other
// than a cancelled dialog is told in a message box owned by the main window, with the file
// name and the system's reason, once until a save succeeds again.
int LogSave(HWND window, WORD saveAs);
// The shut-down save, while the window is still there: LogSave(window, 0), whose failure is told
// even when an earlier one was, since the lines not saved go with the window.
int LogSaveLast(HWND window);
