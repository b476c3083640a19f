// vexlo's command line: what a person sets from a shell for one run. Each option is the same as
// a setting of the menu or the profile, and none is written back to the profile: the run's
// values stay the run's (a breakpoint table changed in the dialog is the person's own and is
// kept, as always).
#include "atoms/atoms.h"
#include "engine/engine.h"
#include "log/log.h"
#include "shell/shell.h"
#include "w16/app.h"
#include "w16/cmdline/cmdline.h"

#include <cstring>
#include <string>

static const char Usage[] =
    "Usage: vexlo [OPTION]...\n"
    "Shows the work of every keldra engine of this user in one log window: the engines' debug\n"
    "messages, an atom trace, circular dumps of the link packets, and single steps on\n"
    "breakpoint atoms. Start the client with File > Start Kessa.\n"
    "\n"
    "  -l, --log FILE       saves append to FILE (the logfile key of [Vexlo] in WIN.INI)\n"
    "  -t, --trace          Options > Atom Trace on from the start\n"
    "  -s, --single-step    Single Step > Single step on from the start\n"
    "  -b, --break ATOM     a breakpoint on the atom of that name, as Single Step >\n"
    "                       Breakpoints... lists it (the BreakProtoN and BreakAtomN keys);\n"
    "                       again, or ATOM,ATOM, for more: at most 16, in place of the profile's\n"
    "  -p, --profile FILE   read and write FILE instead of WIN.INI (the programs started from\n"
    "                       vexlo use it too)\n"
    "  -h, --help           show this text\n"
    "      --version        show the version\n"
    "\n"
    "What is given here is for this run only: the profile keeps its own logfile and\n"
    "breakpoints (unless the breakpoints are changed in the Breakpoints dialog).\n"
    "Exit status: 0 when the window was closed; 2 for a wrong command line.\n"
    "See vexlo(1).\n";

static const CmdProgram Program = {"vexlo",
                                   Usage,
                                   {{"log", 'l', "FILE"},
                                    {"trace", 't', nullptr},
                                    {"single-step", 's', nullptr},
                                    {"break", 'b', "ATOM"},
                                    {"profile", 'p', "FILE"}},
                                   0};

VexloRunOptions RunOptions;

// ---- Breakpoints by name.

static const char* SoughtName;
static BOOL SoughtFound;
static Breakpoint SoughtPair;

// Names as the Breakpoints dialog lists them, in any case.
static void FindByName(WORD kind, WORD protocol, const AtomEntry* entry) {
    if (SoughtFound || kind != ATOM_KIND_SHOWN) return;
    LPCSTR name = AtomEntryName(entry);
    size_t length = strlen(SoughtName);
    if (strlen(name) != length) return;
    for (size_t i = 0; i < length; i++) {
        char a = name[i], b = SoughtName[i];
        if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != (b >= 'A' && b <= 'Z' ? b + 32 : b)) return;
    }
    SoughtFound = 1;
    SoughtPair.protocol = protocol;
    SoughtPair.atom = AtomEntryNumber(entry);
}

// Every --break value, each a list of names; 0 with the fault told.
static int ReadBreaks(const CmdArgs& args, int& status) {
    for (const CmdArgs::Given& given : args.options) {
        if (given.name != "break") continue;
        std::string list = given.value + ",";
        size_t start = 0;
        for (size_t comma; (comma = list.find(',', start)) != std::string::npos;
             start = comma + 1) {
            std::string name = list.substr(start, comma - start);
            if (name.empty()) {
                status = CmdUsageError(Program.name, "--break needs an atom name");
                return 0;
            }
            if (RunOptions.breakCount == BREAKPOINT_COUNT) {
                status = CmdUsageError(Program.name, "more than 16 breakpoints");
                return 0;
            }
            SoughtName = name.c_str();
            SoughtFound = 0;
            AtomTableEnum(FindByName);
            if (!SoughtFound) {
                status = CmdUsageError(Program.name,
                                       "no atom named '" + name + "' in " + VEXLO_ATOM_FILE);
                return 0;
            }
            RunOptions.breaks[RunOptions.breakCount++] = SoughtPair;
        }
    }
    return 1;
}

int W16ReadCommandLine(int argc, char** argv) {
    CmdArgs args;
    int status = CmdRead(argc, argv, Program, args);
    if (status != CMD_RUN) return status;
    if (const char* log = CmdValue(args, "log")) {
        if (!*log || strlen(log) >= sizeof RunOptions.logFile)
            return CmdUsageError(Program.name, "--log needs a file name of 1 to " +
                                                   std::to_string(sizeof RunOptions.logFile - 1) +
                                                   " characters");
        strcpy(RunOptions.logFile, log);
    }
    RunOptions.trace = CmdHas(args, "trace");
    RunOptions.singleStep = CmdHas(args, "single-step");
    RunOptions.breakGiven = CmdHas(args, "break");
    // The names are those of the table the program loads; without one, the program's own
    // message says that it is missing.
    if (RunOptions.breakGiven && AtomTableLoad(VEXLO_ATOM_FILE) && !ReadBreaks(args, status))
        return status;
    if (const char* profile = CmdValue(args, "profile")) {
        if (!W16SetProfileFile(profile))
            return CmdUsageError(Program.name, "--profile needs a file name");
    }
    return -1;
}
