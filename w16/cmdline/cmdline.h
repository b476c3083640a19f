// The command line of every program here, in the GNU way, read by one call:
//   --help, -h     the usage on standard output, exit status 0
//   --version      "NAME VERSION" on standard output, exit status 0
//   --name VALUE, --name=VALUE, -n VALUE, -nVALUE; switches -a -b or -ab
//   --             ends the options; "-" alone is an operand (standard input)
// An unknown option, a missing or unwanted value, or an operand too many is told on standard
// error in one line naming it, then "Try 'NAME --help'.", and the program ends with status 2.
// Nothing else is done before that: no window, no profile, no socket.
#pragma once
#include <string>
#include <vector>

// CmdRead's result when the program is to run.
#define CMD_RUN (-1)
#define CMD_EXIT_OK 0
#define CMD_EXIT_FAILED 1 // the usage or version could not be written
#define CMD_EXIT_USAGE 2

// One option a program takes besides --help and --version.
struct CmdOption {
    const char* name;  // the long name without its dashes: "log" for --log
    char letter;       // the short name ('l' for -l), or 0 for none
    const char* value; // what its value is ("FILE"), or null for a switch
};

// A program's command line.
struct CmdProgram {
    const char* name;  // as it is called: in --version and in every message
    const char* usage; // the whole text of --help
    std::vector<CmdOption> options;
    int operands; // the most operands it takes (-1: any number)
};

// What the command line gave, in its order.
struct CmdArgs {
    struct Given {
        std::string name; // the option's long name
        std::string value;
    };
    std::vector<Given> options;
    std::vector<std::string> operands;
};

// Reads argv[1..argc-1]. CMD_RUN with `args` filled when the program is to run; otherwise the
// exit status to end with at once, after --help or --version was printed or a fault was told.
int CmdRead(int argc, char** argv, const CmdProgram& program, CmdArgs& args);

// Whether the option was given (a switch), and the value it was given last (null if never).
bool CmdHas(const CmdArgs& args, const char* name);
const char* CmdValue(const CmdArgs& args, const char* name);

// A fault of the command line that the program finds itself (a value it cannot take): "NAME:
// WHAT" and "Try 'NAME --help'." on standard error. Result: CMD_EXIT_USAGE.
int CmdUsageError(const char* program, const std::string& what);

// The version of the whole project ("1.0.12"), from its one source, the CMake project version.
const char* CmdVersion(void);
