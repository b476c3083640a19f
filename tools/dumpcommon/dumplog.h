// The log of a dump tool's run and what it saves; part of dumpcommon, not of what it offers.
#pragma once
#include <string>

// w16 on the headless display with a main window and the session block, a private profile
// whose log file is the capture file, the atom table loaded, and the writer started. Result 1,
// or 0 with `error` set (nothing is left running).
int DumpLogStart(const char* program, const char* table, std::string& error);
// What the input's check, running beside the listing, has found: 1 the input is sound, 0 not
// known yet (`wait` false), -1 the input is not sound (the run ends without output).
typedef int (*DumpCheck)(bool wait);
// Holds every line back from standard output until `check` says the input is sound; the log
// waits for it once the lines held back fill the capture file's room.
void DumpLogHold(DumpCheck check);
// Hands what the log has saved so far to the writer; after every record. Result 1, or 0 when
// the output failed (the run ends; DumpLogFinish says why).
int DumpLogTake(const char* program);
// The last save, every line written out, the writer ended, w16 and the private folder gone.
// `whole` is false when the run ended early. Result: the exit status, or -1 when the check
// held the output back and found the input not sound (nothing was written).
int DumpLogFinish(const char* program, bool whole);
