// What atomdump and linkdump share: the command line, and the run over the input in one
// process: each record listed by vexlo's own code, whose text is built into lines by the log's
// own line building and written to a buffered standard output as it comes.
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
    // Sets the log's options; called once the session block is there, before the first Read.
    virtual void Prepare() {}
    // Lists the record that Read gave last through vexlo's code.
    virtual void Show() = 0;
};

// The whole run of a dump tool: the atom table loaded, then each record of the input read and
// listed in turn. A record that cannot be read ends the listing there: what came before it
// stays on standard output, and the fault is told. Result: the exit status.
int DumpList(const char* program, const DumpOptions& options, DumpFormat& format);
