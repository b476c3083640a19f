// Log file saving: the finished lines are appended to the log file, each exactly once.
#include "log/internal.h"

#include <cstring>

static const char ProfileSection[] = "Vexlo";
static const char ProfileKey[] = "logfile";
static const char DefaultPattern[] = "*.log";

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

int LogSave(HWND window, WORD saveAs) {
    if (Session == 0) return 0;
    if (Session->firstUnsaved >= Session->currentLine) return 1;
    Session->logFile = HFILE_ERROR;
    if (!LogChooseFile(window, saveAs)) return 0;

    HFILE file;
    if (OpenFile(Session->fileName, &Session->openFile, OF_EXIST) == HFILE_ERROR)
        file = OpenFile(Session->fileName, &Session->openFile, OF_CREATE | OF_READWRITE);
    else
        file = OpenFile(Session->fileName, &Session->openFile, OF_READWRITE);
    Session->logFile = file;
    if (file == HFILE_ERROR) return 0;
    WriteProfileString(ProfileSection, ProfileKey, Session->fileName);

    LONG end = _llseek(file, 0, 2);
    if (end == -1) {
        _lclose(file);
        return 0;
    }
    // The dialog's message loop may have added lines: read the range only now. A full log
    // being saved has its current line one past the table.
    int last = Session->currentLine < LOG_LINES ? Session->currentLine : LOG_LINES;
    for (int i = Session->firstUnsaved; i < last; i++) {
        LONG written = WriteLine(file, Session->lines[i]);
        if (written == 0) {
            // Cut the torn line off again; it and the lines after it stay unsaved.
            _llseek(file, end, 0);
            _lwrite(file, "", 0);
            _lclose(file);
            Session->firstUnsaved = (int16_t)i;
            return 0;
        }
        end += written;
    }
    _lclose(file);
    Session->firstUnsaved = Session->currentLine;
    return 1;
}
