// Line building: bytes into the current line, the control characters acted on, line ends found.
// Nothing here knows of windows, blocks or files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "log/log.h"

// Every byte but BEL, BS, LF and CR is stored.
static bool IsStored(char c) {
    const unsigned acted = 1u << 7 | 1u << 8 | 1u << 10 | 1u << 13;
    return (unsigned char)c > 13 || !(acted >> (unsigned char)c & 1);
}

// The stored bytes from `text` on while the cursor moves on after them (before the last
// column). Result: how many, maybe none.
static int StoredRun(const char* text, int count, int column) {
    int room = LOG_COLUMNS - 1 - column;
    int limit = count < room ? count : room;
    int n = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time while none of them is below 14 (the four acted on all are).
    while (n + 16 <= limit) {
        __m128i bytes = _mm_loadu_si128((const __m128i*)(text + n));
        __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(13)), bytes);
        if (_mm_movemask_epi8(low) != 0) break;
        n += 16;
    }
#endif
    // Then eight at a time, the same way.
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t highs = 0x8080808080808080ull;
    while (n + 8 <= limit) {
        uint64_t word;
        memcpy(&word, text + n, 8);
        if ((word - 14 * ones) & ~word & highs) break;
        n += 8;
    }
    while (n < limit && IsStored(text[n]))
        n++;
    return n;
}

LogStep LogBuildStep(LogLineBuild* line, WORD newline, WORD autowrap, const char* text,
                     int length) {
    LogStep step = {0, line->column, line->column - 1, LOG_STOP_GO_ON};
    bool moved = false; // a BS or CR moved the cursor: what is stored next is another run
    while (step.taken < length) {
        char c = text[step.taken];
        if (IsStored(c)) {
            if (moved) return step;
            int column = line->column;
            int n = StoredRun(text + step.taken, length - step.taken, column);
            if (n > 0) {
                memcpy(line->text + column, text + step.taken, (size_t)n);
                line->column = (int16_t)(column + n);
            } else { // the last column
                line->text[column] = c;
                n = 1;
            }
            step.taken += n;
            step.last = column + n - 1 < LOG_COLUMNS - 1 ? column + n - 1 : LOG_COLUMNS - 1;
            if (line->written < step.last + 1) line->written = (int16_t)(step.last + 1);
            if (step.last == LOG_COLUMNS - 1 && line->column == LOG_COLUMNS - 1) {
                if (autowrap) {
                    step.stop = LOG_STOP_WRAP;
                    return step;
                }
                // Without autowrap the cursor stays in the last column: each further byte of
                // the line replaces the one there.
                while (step.taken < length && IsStored(text[step.taken]))
                    line->text[LOG_COLUMNS - 1] = text[step.taken++];
            }
            continue;
        }
        step.taken++;
        switch (c) {
        case 7:
            step.stop = LOG_STOP_BEEP;
            return step;
        case 8:
            if (line->column > 0) line->column--;
            moved = true;
            break;
        case 10:
            step.stop = LOG_STOP_LINE_END;
            return step;
        default: // 13
            line->column = 0;
            if (newline) {
                step.stop = LOG_STOP_LINE_END;
                return step;
            }
            moved = true;
            break;
        }
    }
    return step;
}

void LogBuildNextLine(LogLineBuild* line) {
    if (line->written > 0) memset(line->text, ' ', (size_t)line->written);
    line->written = 0;
}

int LogBuildText(LogLineBuild* line, WORD newline, WORD autowrap, COLORREF colour, LPCSTR text,
                 int length, const LogLineSink* sink) {
    int at = 0;
    while (at < length) {
        LogStep step = LogBuildStep(line, newline, autowrap, text + at, length - at);
        at += step.taken;
        switch (step.stop) {
        case LOG_STOP_BEEP:
            if (sink->beep != nullptr) sink->beep(sink->context);
            break;
        case LOG_STOP_LINE_END: {
            int ok = sink->line(sink->context, line->text, line->written, colour);
            LogBuildNextLine(line);
            if (!ok) return 0;
            break;
        }
        case LOG_STOP_WRAP:
            if (!LogBuildText(line, newline, autowrap, LOG_DEFAULT_COLOUR, "\r\n", 2, sink))
                return 0;
            break;
        default:
            break;
        }
    }
    return 1;
}

int LogFormatMarker(char* out, const char* date, const char* time) {
    int n = snprintf(out, LOG_MARKER_SIZE,
                     "%%----------------------%s - %s----------------------%%", date, time);
    // Room stays for the line end and the zero behind it.
    if (n < 0) n = 0;
    if (n > LOG_MARKER_SIZE - 3) n = LOG_MARKER_SIZE - 3;
    out[n] = 0;
    return n;
}

int LogEndText(char* out, int length, WORD newline) {
    out[length++] = '\r';
    if (!newline) out[length++] = '\n';
    return length;
}
