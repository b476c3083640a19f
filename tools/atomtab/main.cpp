// atomtab: compiles the atom table source into ATOMS.BIN, lists any ATOMS.BIN back as source,
// and writes the C header of the shown atoms' numbers.
#include "atomtab.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

const int kExitFile = 1;   // a file cannot be read or written, or a table is not sound
const int kExitSource = 2; // a faulty source line, or a wrong command line

const char kHelp[] =
    "Usage: atomtab compile SOURCE OUT.BIN   compile an atom table source into ATOMS.BIN form\n"
    "       atomtab list TABLE.BIN           print a compiled table back as source\n"
    "       atomtab header SOURCE OUT.h      write #define constants for the kind-2 atoms\n"
    "       atomtab --help                   show this text\n"
    "\n"
    "The source syntax is described at the top of atoms/atoms.tab. A faulty source line is\n"
    "reported with its line number (exit status 2); a file that cannot be read or written,\n"
    "or a table that is not sound, gives exit status 1.\n";

bool ReadFile(const std::string& name, std::string& data) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    data = text.str();
    return !in.bad();
}

bool WriteFile(const std::string& name, const std::string& data) {
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        if (out && out.write(data.data(), (std::streamsize)data.size()) && out.flush()) return true;
    }
    std::remove(name.c_str()); // never leave half a file behind
    return false;
}

int FileError(const std::string& what, const std::string& name) {
    std::cerr << "atomtab: cannot " << what << " " << name << "\n";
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
    std::string text;
    if (!ReadFile(name, text)) return FileError("read", name);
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
    if (!WriteFile(outName, std::string(image.begin(), image.end())))
        return FileError("write", outName);
    return 0;
}

int List(const std::string& tableName) {
    std::string data;
    if (!ReadFile(tableName, data)) return FileError("read", tableName);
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
    std::cout << "# " << tableName << ", listed by atomtab\n" << atomtab::RenderSource(source);
    return std::cout.flush() ? 0 : kExitFile;
}

int Header(const std::string& sourceName, const std::string& outName) {
    atomtab::Source source;
    std::vector<uint8_t> image;
    if (int status = LoadSource(sourceName, source, image)) return status;
    std::string header;
    atomtab::Fault fault;
    if (!atomtab::WriteHeader(source, sourceName, header, fault))
        return SourceError(sourceName, fault);
    if (!WriteFile(outName, header)) return FileError("write", outName);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::cout << kHelp;
        return 0;
    }
    if (command == "compile" && argc == 4) return Compile(argv[2], argv[3]);
    if (command == "list" && argc == 3) return List(argv[2]);
    if (command == "header" && argc == 4) return Header(argv[2], argv[3]);
    std::cerr << kHelp;
    return kExitSource;
}
