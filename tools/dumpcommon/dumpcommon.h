// What atomdump and linkdump share: the command line, the run over the input, and vexlo's own
// session block and log on the headless display, whose every line is taken through the log's
// own save and printed.
#pragma once
#include <string>
#include <vector>

#include "tools/dumpcommon/input.h"

// Exit codes of the dump tools.
#define DUMP_EXIT_OK 0
#define DUMP_EXIT_FAILED 1 // the table, the input or the output cannot be used
#define DUMP_EXIT_USAGE 2  // a wrong option or a malformed input line

// What the command line asked for (w16/cmdline reads it).
struct DumpOptions {
    const char* table = nullptr; // null: ATOMS.BIN
    const char* file = nullptr;  // null: standard input
    std::vector<std::string> switches;
};
bool DumpHasSwitch(const DumpOptions& options, const char* name);

// One format of input: its records, one at a time, and how one is listed.
class DumpFormat {
  public:
    virtual ~DumpFormat() = default;
    // Reads the next record. 1: one is ready; 0: the input has ended; -1: `fault` says why not.
    virtual int Read(DumpInput& input, DumpFault& fault) = 0;
    // Sets the log's options; called once the session block is there, before any Show.
    virtual void Prepare() {}
    // Lists the record that Read gave last through vexlo's code.
    virtual void Show() = 0;
};

// The whole run of a dump tool: every record of the input read and checked; then vexlo's log
// set up, the atom table loaded and every record read again and listed, the log's lines going
// to standard output as they are saved. Result: the exit status.
int DumpList(const char* program, const DumpOptions& options, DumpFormat& format);
