// What atomdump and linkdump share: the program on the headless display with the real
// session block and log, the capture of every line the log is given, options and hex input.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "w16/windows.h"

// Exit codes of the dump tools.
#define DUMP_EXIT_OK 0
#define DUMP_EXIT_FAILED 1 // the table, the input file or the output could not be used
#define DUMP_EXIT_USAGE 2  // a wrong option or a malformed input line

// The command line: --table FILE (or --table=FILE), the switches the tool names, one FILE.
struct DumpOptions {
    const char* table = nullptr; // null: ATOMS.BIN
    const char* file = nullptr;  // null: standard input
    std::vector<std::string> switches;
};
// Result 1 to go on; 0 after --help (exit DUMP_EXIT_OK); -1 after a usage error on standard
// error (exit DUMP_EXIT_USAGE). `usage` is printed for --help.
int DumpParseOptions(int argc, char** argv, const std::vector<std::string>& known,
                     const char* usage, DumpOptions& options);
bool DumpHasSwitch(const DumpOptions& options, const char* name);
// How errors name the input: the file name, or "standard input".
std::string DumpInputName(const DumpOptions& options);

// Starts w16 in this process with a main window, the session block and a private profile
// whose log file is the capture file. Result 1, or 0 with a message on standard error.
int DumpStart(const char* program);
// Loads the atom table: the named file, or ATOMS.BIN found as vexlo finds it. On failure the
// tool is stopped (DumpStop).
int DumpLoadTable(const char* program, const char* file);
// Writes every line ended since the last call to `out`, as a save writes it but ended by LF.
int DumpDrain(const char* program, FILE* out);
// Releases the session block and removes the private profile, without draining.
void DumpStop(void);
// Drains, releases the session block and removes the private profile. Result: the exit code.
int DumpFinish(const char* program, FILE* out);

// Reads the whole of `file` ("-" or null: standard input) into `out`.
int DumpReadInput(const char* program, const char* file, std::string& out);

// Hexadecimal byte pairs, blanks allowed between pairs. Result 1, or 0 with `error` set.
int DumpParseHex(const std::string& text, std::vector<BYTE>& out, std::string& error);
// The line without its comment ('#' to the end) and without blanks at either end.
std::string DumpStripLine(const std::string& line);
// Splits `text` into lines at LF; a CR before the LF belongs to the line end.
std::vector<std::string> DumpSplitLines(const std::string& text);
