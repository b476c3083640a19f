// atomasm: assembles atom source into encoded atom streams (see assembler.h for the language).
#include "tools/atomasm/assembler.h"
#include "w16/windows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "tools/toolio/toolio.h"
#include "w16/cmdline/cmdline.h"

namespace {

// Takes atom source to output in one pass: main reads the options, loads the atom table, reads the
// whole source and assembles it in memory, then Output turns the result into text or bytes for
// WriteAll. Each step ends the run with a message and an exit status when it fails. The output
// file is opened only after assembly has succeeded, so a faulty source leaves an existing output
// as it was.
const int kExitFile = 1;   // a file cannot be read or written
const int kExitSource = 2; // a faulty source line or command line

const char kProgram[] = "atomasm";

const char kUsage[] =
    "Usage: atomasm [--table FILE] [--hex | --lines] [-o OUT] [FILE]\n"
    "Assembles atom source into encoded atom streams.\n"
    "  --table FILE  the atom table source (default: atoms.tab, found as vexlo finds ATOMS.BIN)\n"
    "  --hex         write hexadecimal text: a bare stream as one line; for packets, the atom\n"
    "                stream of every stream packet as one line (atomdump --hex reads them)\n"
    "  --lines       end the scenario with its line table (which source line each atom comes\n"
    "                from), for vexlo-dap's breakpoints on source lines; needs FILE\n"
    "  -o, --output OUT  the output (default: standard output)\n"
    "  FILE          the source (default: standard input)\n"
    "  -h, --help    show this text;  --version  show the version\n"
    "The language is described in atoms(5).\n"
    "A bare stream is written as its bytes; packets as scenario lines (SEND / ON).\n"
    "Exit status: 0 when all was written; 1 when the table, the source or the output cannot\n"
    "be used; 2 for a faulty source line (FILE:LINE on standard error, nothing written) or a\n"
    "wrong command line.\n";

// The default table source, found as the programs find ATOMS.BIN: in the current folder, beside
// the program, then in its installed data folder.
bool LoadDefaultTable(atomasm::Table& table, std::string& error) {
    const char* name = "atoms.tab";
    OFSTRUCT of;
    // OpenFile also fills `of` with the path it found, which the messages below name instead of
    // the bare file name.
    HFILE file = OpenFile(name, &of, OF_READ);
    if (file == HFILE_ERROR) {
        error = std::string("cannot find the atom table source ") + name;
        return false;
    }
    std::string text;
    char buffer[32768]; // _lread counts in 16 bits
    UINT got;
    // Both 0 (the end) and -1 (an error) stop the loop, so `got` is tested again after it to tell
    // them apart. With full reads, a table of 40000 bytes arrives as 32768, then 7232, then 0.
    while ((got = _lread(file, buffer, sizeof buffer)) != 0 && got != (UINT)-1)
        text.append(buffer, got);
    // Closed before the error test, so that both ways out release the handle.
    _lclose(file);
    if (got == (UINT)-1) {
        error = std::string("cannot read ") + of.szPathName;
        return false;
    }
    if (!atomasm::ParseTable(text, table, error)) {
        error = std::string(of.szPathName) + ": " + error;
        return false;
    }
    return true;
}

std::string Output(const atomasm::Program& program, bool hex) {
    if (!program.packets) {
        if (hex) return atomasm::HexLine(program.stream) + "\n";
        return std::string(program.stream.begin(), program.stream.end());
    }
    if (!hex) return atomasm::ScenarioText(program);
    std::string out;
    for (const atomasm::Packet& p : program.packetList) {
        // A plain packet's body is data rather than atoms, so it has no stream to list.
        if (p.plain) continue;
        // The heading starts with '#', which atomdump --hex takes as a comment. A stream packet At
        // with id 7 gives "# SEND At 7", or "# ON tr At 7" when it answers tr, with its bytes on
        // the next line.
        out += "# " + (p.on.empty() ? std::string("SEND") : "ON " + p.on) + " " + p.token + " " +
               std::to_string(p.streamId) + "\n" + atomasm::HexLine(p.body) + "\n";
    }
    return out;
}

const CmdProgram Program = {
    kProgram,
    kUsage,
    {{"table", 0, "FILE"}, {"hex", 0, nullptr}, {"lines", 0, nullptr}, {"output", 'o', "OUT"}},
    1};

} // namespace

int main(int argc, char** argv) {
    ToolIgnoreBrokenPipe();
    CmdArgs args;
    if (int status = CmdRead(argc, argv, Program, args); status != CMD_RUN) return status;
    const char* table = CmdValue(args, "table"); // null: the default table source
    const char* input = args.operands.empty() ? nullptr : args.operands[0].c_str();
    const char* output = CmdValue(args, "output");
    bool hex = CmdHas(args, "hex");
    bool lines = CmdHas(args, "lines");
    if (lines && (hex || !input || std::strcmp(input, "-") == 0))
        return CmdUsageError(kProgram, "--lines needs the source as a FILE and the scenario "
                                       "output (not --hex)");

    atomasm::Table atoms;
    std::string error;
    if (table ? !atomasm::LoadTable(table, atoms, error) : !LoadDefaultTable(atoms, error)) {
        std::cerr << "atomasm: " << error << "\n";
        return kExitFile;
    }
    std::string source, reason;
    std::string inputName = input && std::strcmp(input, "-") ? input : "standard input";
    if (!ToolReadFile(input, TOOL_SOURCE_LIMIT, source, reason)) {
        std::cerr << "atomasm: cannot read " << inputName << ": " << reason << "\n";
        return kExitFile;
    }
    atomasm::Program program;
    atomasm::Fault fault;
    if (!atomasm::Assemble(atoms, source, program, fault)) {
        std::cerr << "atomasm: " << inputName << ":" << fault.line << ": " << fault.message << "\n";
        return kExitSource;
    }
    std::string text = Output(program, hex);
    if (lines) {
        if (!program.packets) {
            std::cerr << "atomasm: " << inputName
                      << ": a bare stream has no scenario to hold its line table\n";
            return kExitSource;
        }
        char* where = realpath(input, nullptr); // the table names the source wherever it is read
        text += atomasm::LineTableText(program, where ? where : input, source);
        std::free(where);
    }
    if (!output || std::strcmp(output, "-") == 0) return ToolPrint(kProgram, text) ? 0 : kExitFile;
    if (!ToolWriteFile(output, text, reason)) {
        std::cerr << "atomasm: cannot write " << output << ": " << reason << "\n";
        return kExitFile;
    }
    return 0;
}
