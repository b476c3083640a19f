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
