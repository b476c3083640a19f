// What a line shows beside its text: the time it arrived and the engine and stream it came
// from, as the options ask; and the highlight rule that picks its colour. The one place where
// prefixes are made, for the paint, the save, the clipboard and the search alike.
#include "log/internal.h"

#include <cstring>

static LogSource Source; // LOG_SOURCE_NONE: the lines added now are the program's own

LogSource LogSetSource(WORD source, DWORD engine, DWORD process, DWORD stream) {
    LogSource previous = Source;
    Source.source = source;
    Source.engine = engine;
    Source.process = process;
    Source.stream = stream;
    return previous;
}

void LogRestoreSource(LogSource previous) {
    Source = previous;
}

void LogStampLine(LogLine* line) {
    if (line->source != LOG_SOURCE_NONE) return;
    if (Source.source == LOG_SOURCE_NONE) {
        line->source = LOG_SOURCE_PROGRAM;
        return;
    }
    line->source = (BYTE)Source.source;
    // The clock is read only while the time is shown: a trace of millions of lines pays
    // nothing for it otherwise.
    line->arrived = Session->timeStamps ? W16TimeOfDayMs() + 1 : 0;
    line->engine = Source.engine;
    line->process = Source.process;
    line->stream = Source.stream;
}

// Digits by hand: a save at the log's limit makes 16000 prefixes at once.
static char* TwoDigits(char* out, DWORD value) {
    out[0] = (char)('0' + value / 10 % 10);
    out[1] = (char)('0' + value % 10);
    return out + 2;
}

static char* Number(char* out, DWORD value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

static char* Text(char* out, const char* text) {
    while (*text)
        *out++ = *text++;
    return out;
}

// "HH:MM:SS.mmm " of the line's arrival (arrived is its milliseconds + 1); blanks as wide for
// a line that came while the time was not kept.
static int TimePrefix(DWORD arrived, char* out) {
    if (arrived == 0) {
        memset(out, ' ', LOG_TIME_WIDTH);
        return LOG_TIME_WIDTH;
    }
    DWORD ms = arrived - 1;
    DWORD seconds = ms / 1000;
    char* at = TwoDigits(out, seconds / 3600);
    *at++ = ':';
    at = TwoDigits(at, seconds / 60 % 60);
    *at++ = ':';
    at = TwoDigits(at, seconds % 60);
    *at++ = '.';
    *at++ = (char)('0' + ms % 1000 / 100);
    at = TwoDigits(at, ms % 100);
    *at++ = ' ';
    return (int)(at - out);
}

// "[pid 4711] ", with " stream 3" for a trace line; an engine whose process id is not known is
// named by its number, one of this process as local.
static int SourcePrefix(const LogLine* line, char* out) {
    char* at = out;
    if (line->process)
        at = Number(Text(at, "[pid "), line->process);
    else if (line->engine)
        at = Number(Text(at, "[engine "), line->engine);
    else
        at = Text(at, "[local");
    if (line->source == LOG_SOURCE_STREAM) at = Number(Text(at, " stream "), line->stream);
    return (int)(Text(at, "] ") - out);
}

int LogLinePrefix(const LogLine* line, char* out) {
    if (Session == 0 || line == 0) return 0;
    if (line->source != LOG_SOURCE_ENGINE && line->source != LOG_SOURCE_STREAM) return 0;
    int at = 0;
    if (Session->timeStamps) at += TimePrefix(line->arrived, out + at);
    if (Session->showSources) at += SourcePrefix(line, out + at);
    return at;
}

int LogShownWidth(void) {
    int width = LOG_COLUMNS;
    if (Session == 0) return width;
    if (Session->timeStamps) width += LOG_TIME_WIDTH;
    if (Session->showSources) width += LOG_SOURCE_WIDTH_MAX;
    return width;
}

int LogLineShown(int index, char* out) {
    if (Session == 0 || index < 0 || index >= LOG_LINES || index > Session->currentLine) return 0;
    const LogLine* line = Session->lines[index];
    if (line == 0) return 0;
    int at = LogLinePrefix(line, out);
    int length = index == Session->currentLine ? line->written : line->length;
    if (length < 0) length = 0;
    if (length > LOG_COLUMNS) length = LOG_COLUMNS;
    memcpy(out + at, line->text, (size_t)length);
    return at + length;
}

// Whether text (length bytes) holds what (zero-terminated), case-blind unless asked.
int LogTextHolds(const char* text, int length, const char* what, WORD matchCase) {
    int wanted = lstrlen(what);
    if (wanted == 0) return 0;
    for (int at = 0; at + wanted <= length; at++) {
        int k = 0;
        for (; k < wanted; k++) {
            unsigned char a = (unsigned char)text[at + k], b = (unsigned char)what[k];
            if (a == b) continue;
            if (matchCase) break;
            if (a >= 'A' && a <= 'Z') a = (unsigned char)(a + 32);
            if (b >= 'A' && b <= 'Z') b = (unsigned char)(b + 32);
            if (a != b) break;
        }
        if (k == wanted) return 1;
    }
    return 0;
}

int LogHighlighting(void) {
    if (Session == 0) return 0;
    for (const LogHighlight& rule : Session->highlights)
        if (rule.text[0] != 0) return 1;
    return 0;
}

int LogHighlightColour(const char* shown, int length, COLORREF* colour) {
    if (Session == 0) return 0;
    for (const LogHighlight& rule : Session->highlights) {
        if (rule.text[0] == 0) continue;
        if (LogTextHolds(shown, length, rule.text, rule.matchCase)) {
            *colour = rule.colour;
            return 1;
        }
    }
    return 0;
}
