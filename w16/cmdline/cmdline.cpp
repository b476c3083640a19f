// The command line of every program (cmdline.h).
#include "w16/cmdline/cmdline.h"
#include "vexlo/version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const CmdOption* Find(const CmdProgram& program, const std::string& name, char letter) {
    for (const CmdOption& option : program.options)
        if (letter ? option.letter == letter : name == option.name) return &option;
    return nullptr;
}

// The text on standard output, checked: a full disk or a closed pipe is told, not taken as
// success. A reader that has gone (EPIPE) wants nothing more said.
int Print(const char* program, const std::string& text) {
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    written = std::fflush(stdout) == 0 && written;
    if (written) return CMD_EXIT_OK;
    if (errno != EPIPE)
        std::fprintf(stderr, "%s: cannot write the output: %s\n", program, std::strerror(errno));
    return CMD_EXIT_FAILED;
}

} // namespace

int CmdUsageError(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, what.c_str(), program);
    return CMD_EXIT_USAGE;
}

const char* CmdVersion(void) {
    return VEXLO_VERSION_TEXT;
}

int CmdRead(int argc, char** argv, const CmdProgram& program, CmdArgs& args) {
    args = CmdArgs();
    const char* name = program.name;
    bool optionsEnd = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i] ? argv[i] : "";
        if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
            if (program.operands >= 0 && (int)args.operands.size() >= program.operands)
                return CmdUsageError(name, "unexpected argument '" + arg + "'");
            args.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            return Print(name, program.usage);
        }
        if (arg == "--version") {
            return Print(name, std::string(name) + " " + CmdVersion() + "\n");
        }
        if (arg.compare(0, 2, "--") == 0) {
            size_t equals = arg.find('=');
            std::string longName =
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const CmdOption* option = Find(program, longName, 0);
            std::string shown = "--" + longName;
            if (!option) return CmdUsageError(name, "unknown option '" + shown + "'");
            if (!option->value) {
                if (equals != std::string::npos)
                    return CmdUsageError(name, "option '" + shown + "' takes no value");
                args.options.push_back({option->name, ""});
            } else if (equals != std::string::npos) {
                args.options.push_back({option->name, arg.substr(equals + 1)});
            } else if (i + 1 < argc) {
                args.options.push_back({option->name, argv[++i]});
            } else {
                return CmdUsageError(name, "option '" + shown + "' needs a value (" +
                                               option->value + ")");
            }
            continue;
        }
        // Short options, several switches in one word, the last one's value after it or in
        // the next word.
        for (size_t at = 1; at < arg.size(); at++) {
            char letter = arg[at];
            const CmdOption* option = Find(program, "", letter);
            std::string shown = std::string("-") + letter;
            if (letter == 'h') return Print(name, program.usage);
            if (!option) return CmdUsageError(name, "unknown option '" + shown + "'");
            if (!option->value) {
                args.options.push_back({option->name, ""});
                continue;
            }
            if (at + 1 < arg.size()) {
                args.options.push_back({option->name, arg.substr(at + 1)});
            } else if (i + 1 < argc) {
                args.options.push_back({option->name, argv[++i]});
            } else {
                return CmdUsageError(name, "option '" + shown + "' needs a value (" +
                                               option->value + ")");
            }
            break;
        }
    }
    return CMD_RUN;
}

bool CmdHas(const CmdArgs& args, const char* name) {
    for (const CmdArgs::Given& given : args.options)
        if (given.name == name) return true;
    return false;
}

const char* CmdValue(const CmdArgs& args, const char* name) {
    const char* value = nullptr;
    for (const CmdArgs::Given& given : args.options)
        if (given.name == name) value = given.value.c_str();
    return value;
}
