// Log file saving: the finished lines are appended to the log file, each exactly once. A save
// that fails leaves every line it did not write in the log, unsaved, and tells the user why.
#include "log/internal.h"

#include <cstdint>
#include <cstring>

static const char ProfileSection[] = "Vexlo";
static const char ProfileKey[] = "logfile";
static const char DefaultPattern[] = "*.log";
static const char MessageCaption[] = "Vexlo";

// The command line's log file: this run's, in place of the profile's, which it leaves alone.
static char RunFile[sizeof Session->fileName];

void LogSetRunFile(LPCSTR name) {
    strncpy(RunFile, name, sizeof RunFile - 1);
    RunFile[sizeof RunFile - 1] = 0;
}

// Whether the profile names a log file longer than the name's 255 characters (and no run file
// stands in its place): such a name is refused, never cut (the cut name is another file), and
// the profile keeps it as it is.
static int ProfileNameTooLong(void) {
    char name[sizeof Session->fileName + 1];
    return !RunFile[0] && GetProfileString(ProfileSection, ProfileKey, "", name, sizeof name) >
                              (int)sizeof Session->fileName - 1;
}

int LogChooseFile(HWND window, WORD saveAs) {
    if (Session == 0) return 0;
    if (saveAs)
        lstrcpy(Session->fileName, DefaultPattern);
    else if (RunFile[0])
        lstrcpy(Session->fileName, RunFile);
    else if (ProfileNameTooLong())
        return 0;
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
    RunFile[0] = 0; // a file picked in the dialog is the person's choice, kept as always
    WriteProfileString(ProfileSection, ProfileKey, Session->fileName);
    Session->saveFailureTold = 0; // a file picked anew is told about afresh
    return 1;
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
    int length = Session->fileName[0]
                     ? wsprintf(text, "The log could not be saved to %s:\n%s.\n\n",
                                Session->fileName, reason[0] ? reason : "Unknown error")
                     : wsprintf(text, "The log could not be saved:\n%s.\n\n",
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

// Lines go to the file in batches of whole lines, each line with its CR LF: as many as one
// write can take (its count is 16 bits), so that a save of a full log takes few writes.
#define SAVE_BATCH (448u * (LOG_COLUMNS + 2))
static_assert(SAVE_BATCH >= LOG_SHOWN_MAX + 2, "a batch holds a line with its prefixes");
static_assert(SAVE_BATCH <= 0xFFFF, "a batch is counted in a UINT");

static int SavedLength(const LogLine* line) {
    int length = line->length;
    if (length < 0) length = 0;
    if (length > LOG_COLUMNS) length = LOG_COLUMNS;
    return length;
}

// Writes the lines first ... last - 1 from the file's end `end`. Result: the lines that are in
// the file whole. A write that fails or falls short keeps its reason, is cut back to the last
// whole line (so that no torn line stays in the file) and closes the file.
static int WriteLines(HFILE file, int64_t end, int first, int last, Reason* reason) {
    char batch[SAVE_BATCH];
    int done = first;
    size_t widest = (size_t)LogShownWidth() + 2; // a line with its prefixes and CR LF
    while (done < last) {
        UINT used = 0;
        int next = done;
        for (; next < last && (size_t)used + widest <= sizeof batch; next++) {
            const LogLine* line = Session->lines[next];
            int prefix = widest > LOG_COLUMNS + 2 ? LogLinePrefix(line, batch + used) : 0;
            used += (UINT)prefix;
            int length = SavedLength(line);
            memcpy(batch + used, line->text, (size_t)length);
            batch[used + length] = '\r';
            batch[used + length + 1] = '\n';
            used += (UINT)(length + 2);
        }
        if (_lwrite(file, batch, used) != used) {
            KeepReason(reason, W16FileErrorText());
            int64_t reached = _llseek64(file, 0, 1);
            int64_t whole = 0;
            char prefix[LOG_PREFIX_MAX];
            for (; done < next; done++) {
                const LogLine* line = Session->lines[done];
                int64_t size = LogLinePrefix(line, prefix) + SavedLength(line) + 2;
                if (reached < end + whole + size) break;
                whole += size;
            }
            CutBack(file, end + whole);
            return done;
        }
        end += used;
        done = next;
    }
    return done;
}

static int Save(HWND window, WORD saveAs, int lastSave) {
    if (Session == 0) return 0;
    if (Session->firstUnsaved >= Session->currentLine) return 1;
    Session->logFile = HFILE_ERROR;
    if (!saveAs && ProfileNameTooLong()) {
        Session->fileName[0] = 0;
        return TellFailure(window,
                           "The log file that logfile= in [Vexlo] of WIN.INI names is longer "
                           "than 255 characters; WIN.INI is left as it is",
                           lastSave);
    }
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
    if (!RunFile[0]) WriteProfileString(ProfileSection, ProfileKey, Session->fileName);

    Reason reason;
    // 64 bits: a log file of 2 GiB or more is appended to like any other.
    int64_t start = _llseek64(file, 0, 2);
    if (start == -1) {
        KeepReason(&reason, W16FileErrorText());
        _lclose(file);
        return TellFailure(window, reason.text, lastSave);
    }
    // The dialog's message loop may have added lines: read the range only now. A full log
    // being saved has its current line one past the table.
    int last = Session->currentLine < LOG_LINES ? Session->currentLine : LOG_LINES;
    int saved = WriteLines(file, start, Session->firstUnsaved, last, &reason);
    if (saved < last) {
        // The lines from the first one not written whole stay unsaved.
        Session->firstUnsaved = (int16_t)saved;
        return TellFailure(window, reason.text, lastSave);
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
