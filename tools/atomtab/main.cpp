// atomtab: compiles the atom table source into ATOMS.BIN, lists any ATOMS.BIN back as source,
// and writes the C header of the shown atoms' numbers.
#include "atomtab.h"

#include <cstdio>
#include <iostream>

#include "tools/toolio/toolio.h"
#include "w16/cmdline/cmdline.h"

namespace {

const int kExitFile = 1;   // a file cannot be read or written, or a table is not sound
const int kExitSource = 2; // a faulty source line, or a wrong command line

const char kProgram[] = "atomtab";
// A table is at most 65535 bytes by its size word.
const size_t kTableLimit = 65535;

const char kHelp[] =
    "Usage: atomtab compile SOURCE OUT.BIN   compile an atom table source into ATOMS.BIN form\n"
    "       atomtab list TABLE.BIN           print a compiled table back as source\n"
    "       atomtab header SOURCE OUT.h      write #define constants for the kind-2 atoms\n"
    "       atomtab -h, --help               show this text\n"
    "       atomtab --version                show the version\n"
    "\n"
    "The source syntax is described at the top of the shipped table source, atoms.tab\n"
    "(share/w16/atoms.tab of the installation), and in atomtab(1).\n"
    "Exit status: 0 when all was done; 1 when a file cannot be read or written, a table is\n"
    "not sound, or the output cannot be written; 2 for a faulty source line (reported with\n"
    "its line number) or a wrong command line.\n";

const CmdProgram Program = {kProgram, kHelp, {}, -1};

int ReadError(const std::string& name, const std::string& reason) {
    std::cerr << kProgram << ": cannot read " << name << ": " << reason << "\n";
    return kExitFile;
}

// Writes the whole output file, or reports why not.
int WriteOutput(const std::string& name, const std::string& data) {
    std::string reason;
    if (ToolWriteFile(name.c_str(), data, reason)) return 0;
    std::cerr << kProgram << ": cannot write " << name << ": " << reason << "\n";
    return kExitFile;
}

int SourceError(const std::string& name, const atomtab::Fault& fault) {
    std::cerr << "atomtab: " << name;
    if (fault.line) std::cerr << ":" << fault.line;
    std::cerr << ": " << fault.message << "\n";
    return kExitSource;
}

// Reads and compiles a source; 0 on success, else the exit status (the fault is reported).
int LoadSource(const std::string& name, atomtab::Source& source, std::vector<uint8_t>& image) {
    std::string text, reason;
    if (!ToolReadFile(name.c_str(), TOOL_SOURCE_LIMIT, text, reason))
        return ReadError(name, reason);
    atomtab::Fault fault;
    std::vector<atomtab::Warning> warnings;
    if (!atomtab::ParseSource(text, source, fault) ||
        !atomtab::CompileSource(source, image, fault, &warnings))
        return SourceError(name, fault);
    for (const atomtab::Warning& w : warnings)
        std::cerr << "atomtab: " << name << ":" << w.line << ": warning: " << w.message << "\n";
    return 0;
}

int Compile(const std::string& sourceName, const std::string& outName) {
    atomtab::Source source;
    std::vector<uint8_t> image;
    if (int status = LoadSource(sourceName, source, image)) return status;
    return WriteOutput(outName, std::string(image.begin(), image.end()));
}

int List(const std::string& tableName) {
    // Only the bytes that the size word can announce count; the rest is not read.
    std::string data, reason;
    if (!ToolReadStart(tableName.c_str(), kTableLimit, data, reason))
        return ReadError(tableName, reason);
    if (data.size() < 2) {
        std::cerr << "atomtab: " << tableName << ": no size word\n";
        return kExitFile;
    }
    size_t size = (uint8_t)data[0] | ((uint8_t)data[1] << 8);
    if (data.size() < size) {
        std::cerr << "atomtab: " << tableName << ": the size word announces " << size
                  << " bytes, the file holds " << data.size() << "\n";
        return kExitFile;
    }
    std::vector<uint8_t> table(data.begin(), data.begin() + (long)size);
    atomtab::Source source;
    std::string problem;
    if (!atomtab::ListTable(table, source, problem)) {
        std::cerr << "atomtab: " << tableName << ": " << problem << "\n";
        return kExitFile;
    }
    std::string listing =
        "# " + tableName + ", listed by atomtab\n" + atomtab::RenderSource(source);
    return ToolPrint(kProgram, listing) ? 0 : kExitFile;
}

int Header(const std::string& sourceName, const std::string& outName) {
    atomtab::Source source;
    std::vector<uint8_t> image;
    if (int status = LoadSource(sourceName, source, image)) return status;
    std::string header;
    atomtab::Fault fault;
    if (!atomtab::WriteHeader(source, sourceName, header, fault))
        return SourceError(sourceName, fault);
    return WriteOutput(outName, header);
}

} // namespace

int main(int argc, char** argv) {
    ToolIgnoreBrokenPipe();
    CmdArgs args;
    if (int status = CmdRead(argc, argv, Program, args); status != CMD_RUN) return status;
    const std::vector<std::string>& words = args.operands;
    if (words.empty()) return CmdUsageError(kProgram, "no command: compile, list or header");
    const std::string& command = words[0];
    size_t files = command == "list" ? 1 : 2;
    if (command != "compile" && command != "list" && command != "header")
        return CmdUsageError(kProgram, "unknown command '" + command + "'");
    if (words.size() != files + 1)
        return CmdUsageError(kProgram,
                             command + (files == 1 ? " takes one file, " : " takes two files, ") +
                                 "not " + std::to_string(words.size() - 1));
    if (command == "compile") return Compile(words[1], words[2]);
    if (command == "list") return List(words[1]);
    return Header(words[1], words[2]);
}
