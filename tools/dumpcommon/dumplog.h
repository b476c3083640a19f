// The log of a dump tool's run and what it saves; part of dumpcommon, not of what it offers.
#pragma once

// w16 on the headless display with a main window and the session block, a private profile
// whose log file is the capture file, the atom table loaded, and the writer started. Result 1,
// or 0 with a message on standard error (nothing is left running).
int DumpLogStart(const char* program, const char* table);
// Hands what the log has saved so far to the writer; after every record. Result 1, or 0 when
// the output failed (the run ends; DumpLogFinish says why).
int DumpLogTake(const char* program);
// The last save, every line written out, the writer ended, w16 and the private folder gone.
// `whole` is false when the run ended early. Result: the exit status.
int DumpLogFinish(const char* program, bool whole);
