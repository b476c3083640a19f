// The C header of the shown atoms' numbers, so that code that runs atoms takes its numbers
// from the same source as ATOMS.BIN.
#include "atomtab.h"

#include <map>

namespace atomtab {

namespace {

bool IsIdentifier(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char ch : name)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
              ch == '_'))
            return false;
    return true;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool WriteHeader(const Source& source, const std::string& sourceName, std::string& header,
                 Fault& fault) {
    header =
        "// Numbers of the shown atoms (kind 2), made by atomtab from " + BaseName(sourceName) +
        "; do not edit.\n"
        "#pragma once\n\n"
        "// One number for a protocol and an atom, for switching on both at once.\n"
        "#define ATOM_KEY(protocol, atom) (((unsigned long)(protocol) << 16) | (unsigned)(atom))\n";
    std::map<std::string, int> lineOfConstant;
    for (const Entry& e : source.entries) {
        if (e.kind != 2) continue;
        if (!IsIdentifier(e.name)) {
            fault = {e.line, "the name '" + e.name + "' cannot make a C constant"};
            return false;
        }
        std::string constant = "ATOM_";
        for (char ch : e.name)
            constant += (char)(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
        auto seen = lineOfConstant.find(constant);
        if (seen != lineOfConstant.end()) {
            fault = {e.line, "the name '" + e.name + "' makes " + constant + " again (line " +
                                 std::to_string(seen->second) + ")"};
            return false;
        }
        lineOfConstant[constant] = e.line;

        std::string comment = e.comment;
        while (!comment.empty() && (comment.back() == '\\' || comment.back() == ' '))
            comment.pop_back(); // a trailing backslash would join the next line
        std::string p = std::to_string(e.protocol), a = std::to_string(e.atom);
        header += "\n";
        if (!comment.empty()) header += "// " + e.name + ": " + comment + "\n";
        header += "#define " + constant + "_PROTOCOL " + p + "\n";
        header += "#define " + constant + "_ATOM " + a + "\n";
        header += "#define " + constant + "_TYPE " + std::to_string(e.valueType) + "\n";
        header += "#define " + constant + " ATOM_KEY(" + p + ", " + a + ")\n";
    }
    return true;
}

} // namespace atomtab
