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

// ---- Log text store.
int LogAddText(HWND window, COLORREF colour, LPCSTR text, int16_t length);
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
