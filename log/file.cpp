// Log file saving: the finished lines are appended to the log file, each exactly once. A save
// that fails leaves every line it did not write in the log, unsaved, and tells the user why.
#include "log/internal.h"

#include <cstdint>
#include <cstring>

static const char ProfileSection[] = "Vexlo";
static const char ProfileKey[] = "logfile";
static const char DefaultPattern[] = "*.log";
static const char MessageCaption[] = "Vexlo";

int LogChooseFile(HWND window, WORD saveAs) {
    if (Session == 0) return 0;
    if (saveAs)
        lstrcpy(Session->fileName, DefaultPattern);
    else
        GetProfileString(ProfileSection, ProfileKey, DefaultPattern, Session->fileName,
                         sizeof Session->fileName);
    if (Session->fileName[0] != '*') return 1;

    OPENFILENAME dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = 72;
    dialog.hwndOwner = window;
    dialog.lpstrFile = Session->fileName;
    dialog.nMaxFile = sizeof Session->fileName;
    dialog.lpstrTitle = "Vexlo Save Buffer";
    dialog.Flags = OFN_PATHMUSTEXIST;
    dialog.lpstrDefExt = "log";
    if (!GetSaveFileName(&dialog)) return 0;
    WriteProfileString(ProfileSection, ProfileKey, Session->fileName);
    Session->saveFailureTold = 0; // a file picked anew is told about afresh
    return 1;
}

// One line and its CR LF in a single write, so that the line is in the file whole or not at
// all. Returns the bytes written, or 0 when the write failed or fell short.
static LONG WriteLine(HFILE file, const LogLine* line) {
    char buffer[LOG_COLUMNS + 2];
    int length = line->length;
    if (length < 0) length = 0;
    if (length > LOG_COLUMNS) length = LOG_COLUMNS;
    memcpy(buffer, line->text, (size_t)length);
    buffer[length] = '\r';
    buffer[length + 1] = '\n';
    UINT count = (UINT)(length + 2);
    return _lwrite(file, buffer, count) == count ? (LONG)count : 0;
}

// The reason of the file call that failed just now, kept before the calls that tidy up after it
// can fail too and change it.
struct Reason {
    char text[160];
};

static void KeepReason(Reason* reason, LPCSTR text) {
    size_t length = strlen(text);
    if (length > sizeof reason->text - 1) length = sizeof reason->text - 1;
    memcpy(reason->text, text, length);
    reason->text[length] = 0;
}

static int UnsavedLines(void) {
    int last = Session->currentLine < LOG_LINES ? Session->currentLine : LOG_LINES;
    return last - Session->firstUnsaved;
}

// Tells the user that the save failed, once until a save succeeds again, and at the shut-down
// always. The result is the save's: 0.
static int TellFailure(HWND window, LPCSTR reason, int lastSave) {
    if (Session->saveFailureTold && !lastSave) return 0;
    Session->saveFailureTold = 1; // before the box, whose loop can run further saves
    char text[1024];
    int length = wsprintf(text, "The log could not be saved to %s:\n%s.\n\n", Session->fileName,
                          reason[0] ? reason : "Unknown error");
    int unsaved = UnsavedLines();
    if (!lastSave)
        lstrcpy(text + length, "The lines not saved stay in the log for the next save.");
    else if (unsaved == 1)
        lstrcpy(text + length, "1 line that was not saved is lost.");
    else
        wsprintf(text + length, "%d lines that were not saved are lost.", unsaved);
    MessageBox(MainWindow != 0 ? MainWindow : window, text, MessageCaption,
               MB_OK | MB_ICONEXCLAMATION);
    return 0;
}

// Sets the file's end back to `end`, where this save began or its last whole line ended, and
// closes it.
static void CutBack(HFILE file, int64_t end) {
    if (_llseek64(file, end, 0) == end) _lwrite(file, "", 0);
    _lclose(file);
}

static int Save(HWND window, WORD saveAs, int lastSave) {
    if (Session == 0) return 0;
    if (Session->firstUnsaved >= Session->currentLine) return 1;
    Session->logFile = HFILE_ERROR;
    if (!LogChooseFile(window, saveAs)) {
        DWORD error = CommDlgExtendedError();
        if (error == 0) return 0; // cancelled: the user's own choice, nothing to tell
        return TellFailure(window,
                           error == FNERR_BUFFERTOOSMALL
                               ? "The chosen name is longer than 255 characters"
                               : "The save dialog could not be shown",
                           lastSave);
    }

    HFILE file;
    if (OpenFile(Session->fileName, &Session->openFile, OF_EXIST) == HFILE_ERROR)
        file = OpenFile(Session->fileName, &Session->openFile, OF_CREATE | OF_READWRITE);
    else
        file = OpenFile(Session->fileName, &Session->openFile, OF_READWRITE);
    Session->logFile = file;
    if (file == HFILE_ERROR) return TellFailure(window, W16FileErrorText(), lastSave);
    WriteProfileString(ProfileSection, ProfileKey, Session->fileName);

    Reason reason;
    // 64 bits: a log file of 2 GiB or more is appended to like any other.
    int64_t start = _llseek64(file, 0, 2);
    if (start == -1) {
        KeepReason(&reason, W16FileErrorText());
        _lclose(file);
        return TellFailure(window, reason.text, lastSave);
    }
    int64_t end = start;
    // The dialog's message loop may have added lines: read the range only now. A full log
    // being saved has its current line one past the table.
    int last = Session->currentLine < LOG_LINES ? Session->currentLine : LOG_LINES;
    for (int i = Session->firstUnsaved; i < last; i++) {
        LONG written = WriteLine(file, Session->lines[i]);
        if (written == 0) {
            // Cut the torn line off again; it and the lines after it stay unsaved.
            KeepReason(&reason, W16FileErrorText());
            CutBack(file, end);
            Session->firstUnsaved = (int16_t)i;
            return TellFailure(window, reason.text, lastSave);
        }
        end += written;
    }
    if (_lclose(file) == HFILE_ERROR) {
        // The system may not have kept what it took (a network file system says so only at
        // the close): take this save's lines out again, so that they stay unsaved here and
        // the next save writes each of them once.
        KeepReason(&reason, W16FileErrorText());
        HFILE again = OpenFile(Session->fileName, &Session->openFile, OF_READWRITE);
        if (again != HFILE_ERROR) CutBack(again, start);
        return TellFailure(window, reason.text, lastSave);
    }
    Session->firstUnsaved = Session->currentLine;
    Session->saveFailureTold = 0;
    return 1;
}

int LogSave(HWND window, WORD saveAs) {
    return Save(window, saveAs, 0);
}

int LogSaveLast(HWND window) {
    return Save(window, 0, 1);
}
