// The run of a dump tool over its input, and its command line.
#include "tools/dumpcommon/dumpcommon.h"

#include <cstdio>
#include <cstring>

#include "tools/dumpcommon/dumplog.h"
#include "tools/toolio/toolio.h"

// ---- The run.

static int Failed(const char* program, const DumpFault& fault) {
    fprintf(stderr, "%s: %s\n", program, fault.message.c_str());
    return fault.status;
}

int DumpList(const char* program, const DumpOptions& options, DumpFormat& format) {
    ToolIgnoreBrokenPipe();
    DumpInput input;
    DumpFault fault;
    if (!input.Open(options.file, fault)) return Failed(program, fault);
    int read;
    while ((read = format.Read(input, fault)) > 0) {
    }
    if (read < 0) return Failed(program, fault);
    if (!input.Rewind(fault)) return Failed(program, fault);

    if (!DumpLogStart(program, options.table)) return DUMP_EXIT_FAILED;
    format.Prepare();
    bool going = true;
    while (going && (read = format.Read(input, fault)) > 0) {
        format.Show();
        going = DumpLogTake(program);
    }
    // A fault now means that the input changed between the two readings.
    int status = DumpLogFinish(program, going && read == 0);
    if (going && read < 0) return Failed(program, fault);
    return status;
}

// ---- The command line.

int DumpParseOptions(int argc, char** argv, const std::vector<std::string>& known,
                     const char* usage, DumpOptions& options, int& status) {
    const char* program = argv[0];
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            ToolIgnoreBrokenPipe();
            status = ToolPrint(program, usage) ? DUMP_EXIT_OK : DUMP_EXIT_FAILED;
            return 0;
        }
        status = DUMP_EXIT_USAGE;
        if (arg == "--table" || arg.rfind("--table=", 0) == 0) {
            if (arg == "--table" && i + 1 >= argc) {
                fprintf(stderr, "%s: --table needs a file name\n", program);
                return 0;
            }
            options.table = arg == "--table" ? argv[++i] : argv[i] + strlen("--table=");
            continue;
        }
        bool isSwitch = false;
        for (const std::string& name : known)
            isSwitch = isSwitch || arg == name;
        if (isSwitch) {
            options.switches.push_back(arg);
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "%s: unknown option %s (try --help)\n", program, arg.c_str());
            return 0;
        }
        if (options.file != nullptr) {
            fprintf(stderr, "%s: only one input file, not %s and %s\n", program, options.file,
                    argv[i]);
            return 0;
        }
        options.file = argv[i];
    }
    status = DUMP_EXIT_OK;
    return 1;
}

bool DumpHasSwitch(const DumpOptions& options, const char* name) {
    for (const std::string& s : options.switches) {
        if (s == name) return true;
    }
    return false;
}
