// Pieces shared by the log's own files; not part of what the log offers.
#pragma once
#include "log/log.h"

// A fresh line block: locked, its handle kept in it, all 128 columns spaces. Null when the
// memory is not there.
LogLine* LogLineNew(void);
// Unlocks and frees a line block through its own handle.
void LogLineFree(LogLine* line);

// The first line and column that the paint draws: a negative scroll position counts as 0, and
// no line after the current one is ever at the top.
int LogShownLine(void);
int LogShownColumn(void);
// The vertical bar's range 0 ... current line - visible rows, redrawn, and its position, not.
void LogSetVerticalBar(HWND window);

// The line takes the source set now (LogSetSource), once: at its first character or its end.
void LogStampLine(LogLine* line);
// Whether text holds what (zero-terminated, not empty); ASCII letters match either case
// unless matchCase.
int LogTextHolds(const char* text, int length, const char* what, WORD matchCase);
// Any highlight rule is set.
int LogHighlighting(void);
// Shift with Up, Down, Page Up, Page Down, Home or End: the caret moves and the selection with
// it. 1 for those keys, 0 for any other.
int LogSelectKey(HWND window, WORD key);
