// The session block: made with the main window, released at its end.
#include "log/internal.h"

#include <cstring>

HINSTANCE AppInstance;
HWND MainWindow;
SessionBlock* Session;

LogLine* LogLineNew(void) {
    HGLOBAL handle = GlobalAlloc(LOG_BLOCK_FLAGS, sizeof(LogLine));
    if (handle == 0) return 0;
    LogLine* line = (LogLine*)GlobalLock(handle);
    if (line == 0) {
        GlobalFree(handle);
        return 0;
    }
    line->blockHandle = handle;
    memset(line->text, ' ', LOG_COLUMNS);
    return line;
}

void LogLineFree(LogLine* line) {
    HGLOBAL handle = line->blockHandle;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

static void SetDefaultFontDescription(LOGFONT* font) {
    memset(font, 0, sizeof *font);
    font->lfHeight = 12;
    font->lfCharSet = OEM_CHARSET;
    font->lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
}

static void FreeSessionBlock(void) {
    HGLOBAL handle = Session->blockHandle;
    Session = 0;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

BOOL SessionBlockCreate(void) {
    HGLOBAL handle = GlobalAlloc(LOG_BLOCK_FLAGS, sizeof(SessionBlock));
    if (handle == 0) return 0;
    Session = (SessionBlock*)GlobalLock(handle);
    if (Session == 0) {
        GlobalFree(handle);
        return 0;
    }
    Session->blockHandle = handle;
    Session->font = 0;

    // Without line 0 the block is of no use to anybody: give it back rather than leave a log
    // that the first output would break.
    LogLine* first = LogLineNew();
    if (first == 0) {
        FreeSessionBlock();
        return 0;
    }
    Session->lines[0] = first;
    SetDefaultFontDescription(&Session->fontDescription);
    return 1;
}

void SessionBlockRelease(void) {
    if (Session == 0) return;
    if (Session->font != 0) DeleteObject(Session->font);
    Session->font = 0;
    for (int i = 0; i < LOG_LINES; i++) {
        if (Session->lines[i] != 0) {
            LogLineFree(Session->lines[i]);
            Session->lines[i] = 0;
        }
    }
    FreeSessionBlock();
}
