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

// Lines go to the file in batches of whole lines, each line with its CR LF.
#define SAVE_BATCH (64u * (LOG_COLUMNS + 2))

static int SavedLength(const LogLine* line) {
    int length = line->length;
    if (length < 0) length = 0;
    if (length > LOG_COLUMNS) length = LOG_COLUMNS;
    return length;
}

// Writes the lines first ... last - 1 from the file's end `end`. Result: the lines that are
// in the file whole; a write that fails or falls short is cut back to the last whole line,
// so that no torn line stays in the file.
static int WriteLines(HFILE file, LONG end, int first, int last) {
    char batch[SAVE_BATCH];
    int done = first;
    while (done < last) {
        UINT used = 0;
        int next = done;
        for (; next < last && (size_t)used + LOG_COLUMNS + 2 <= sizeof batch; next++) {
            const LogLine* line = Session->lines[next];
            int length = SavedLength(line);
            memcpy(batch + used, line->text, (size_t)length);
            batch[used + length] = '\r';
            batch[used + length + 1] = '\n';
            used += (UINT)(length + 2);
        }
        if (_lwrite(file, batch, used) != used) {
            LONG reached = _llseek(file, 0, 1);
            LONG whole = 0;
            for (; done < next; done++) {
                LONG size = SavedLength(Session->lines[done]) + 2;
                if (reached < end + whole + size) break;
                whole += size;
            }
            _llseek(file, end + whole, 0);
            _lwrite(file, "", 0);
            return done;
        }
        end += (LONG)used;
        done = next;
    }
    return done;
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
    int saved = WriteLines(file, end, Session->firstUnsaved, last);
    _lclose(file);
    if (saved < last) {
        // The lines from the first one not written whole stay unsaved.
        Session->firstUnsaved = (int16_t)saved;
        return 0;
    }
    Session->firstUnsaved = Session->currentLine;
    return 1;
}
