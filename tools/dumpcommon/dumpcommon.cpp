// The run of a dump tool over its input, and its command line.
#include "tools/dumpcommon/dumpcommon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "atoms/atoms.h"
#include "log/log.h"
#include "tools/toolio/toolio.h"

// ---- The output: whole lines, each ended by LF, gathered and written in large pieces.

// Bytes gathered before they are written.
#define OUT_BUFFER (256u * 1024)

static char OutBuffer[OUT_BUFFER];
static size_t OutUsed = 0;
static int OutError = 0; // errno of the write that failed; nothing more is written then

static int OutFlush(void) {
    if (OutError == 0 && OutUsed > 0 && !ToolWriteAll(1, OutBuffer, OutUsed)) OutError = errno;
    OutUsed = 0;
    return OutError == 0;
}

// A line ended by the log's line building: its stored columns and an LF, whatever its colour.
static int OutLine(void*, const char* text, int length, COLORREF) {
    if (OutUsed + (size_t)length + 1 > sizeof OutBuffer && !OutFlush()) return 0;
    memcpy(OutBuffer + OutUsed, text, (size_t)length);
    OutUsed += (size_t)length;
    OutBuffer[OutUsed++] = '\n';
    return 1;
}

// The line being built, as the log's current line would be.
static char Columns[LOG_COLUMNS];
static LogLineBuild Line = {Columns, 0, 0};
static const LogLineSink Sink = {OutLine, nullptr, nullptr};

static int RouteText(COLORREF colour, LPCSTR text, int16_t length) {
    if (OutError != 0) return 0;
    return LogBuildText(&Line, Session->newline, Session->autowrap, colour, text, length, &Sink);
}

// ---- The run.

static int Failed(const char* program, const DumpFault& fault) {
    fprintf(stderr, "%s: %s\n", program, fault.message.c_str());
    return fault.status;
}

static void StopLog(void) {
    LogRouteText(nullptr);
    SessionBlockRelease();
}

int DumpList(const char* program, const DumpOptions& options, DumpFormat& format) {
    ToolIgnoreBrokenPipe();
    DumpInput input;
    DumpFault fault;
    if (!input.Open(options.file, fault)) return Failed(program, fault);
    // The session block holds the options that vexlo's listing code reads.
    if (!SessionBlockCreate()) return Failed(program, {DUMP_EXIT_FAILED, "out of memory"});
    memset(Columns, ' ', sizeof Columns);
    LogRouteText(RouteText);
    // ATOMS.BIN is found in the current folder first, then beside the program.
    const char* table = options.table != nullptr ? options.table : "ATOMS.BIN";
    if (!AtomTableLoad(table)) {
        // The table is found as vexlo finds it; what was wrong is the file's reason, or its
        // contents.
        OFSTRUCT found;
        bool there = OpenFile(table, &found, OF_EXIST) != HFILE_ERROR;
        std::string why = std::string("cannot load the atom table ") +
                          (there ? found.szPathName : table) + ": " +
                          (there ? "not a sound atom table" : W16FileErrorText());
        StopLog();
        return Failed(program, {DUMP_EXIT_FAILED, why});
    }
    format.Prepare();
    int read = 0;
    while (OutError == 0 && (read = format.Read(input, fault)) > 0)
        format.Show();
    OutFlush();
    StopLog();
    if (OutError != 0) {
        ToolReportOutputError(program, OutError);
        return DUMP_EXIT_FAILED;
    }
    if (read < 0) return Failed(program, fault);
    return DUMP_EXIT_OK;
}

bool DumpHasSwitch(const DumpOptions& options, const char* name) {
    for (const std::string& s : options.switches) {
        if (s == name) return true;
    }
    return false;
}
