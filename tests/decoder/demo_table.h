// The small atom table of the tests, built in the file layout, and temporary files.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "w16/windows.h"

struct TableAtom {
    WORD kind;
    WORD protocol;
    WORD atom;
    WORD valueType;
    BYTE flags;
    std::string name;
};

// The atom table file for `atoms`, in their order; consecutive atoms of one kind and protocol
// share a node.
inline std::vector<BYTE> BuildAtomTable(const std::vector<TableAtom>& atoms)
{
    std::vector<BYTE> file(2, 0);
    auto put = [&file](size_t at, WORD value) {
        file[at] = (BYTE)(value & 0xFF);
        file[at + 1] = (BYTE)(value >> 8);
    };
    auto node = [&file, &put](WORD id) {
        size_t at = file.size();
        file.resize(at + 4, 0);
        put(at + 2, id);
        return at;
    };
    size_t kindAt = 0, protocolAt = 0, atomAt = 0;
    for (size_t i = 0; i < atoms.size(); i++) {
        const TableAtom& a = atoms[i];
        bool newKind = i == 0 || a.kind != atoms[i - 1].kind;
        bool newProtocol = newKind || a.protocol != atoms[i - 1].protocol;
        if (newKind) {
            size_t at = node(a.kind);
            if (i > 0)
                put(kindAt, (WORD)at);
            kindAt = at;
        }
        if (newProtocol) {
            size_t at = node(a.protocol);
            if (!newKind)
                put(protocolAt, (WORD)at);
            protocolAt = at;
        }
        size_t at = node(a.atom);
        if (!newProtocol)
            put(atomAt, (WORD)at);
        atomAt = at;
        file.resize(at + 8, 0);
        put(at + 4, a.valueType);
        file[at + 6] = a.flags;
        file.insert(file.end(), a.name.begin(), a.name.end());
        file.push_back(0);
    }
    put(0, (WORD)file.size());
    return file;
}

// The atoms of the worked examples under kind 2, protocol 1, and a few more for the cases.
inline std::vector<TableAtom> DemoAtoms()
{
    return {
        {2, 1, 1, 2, 0x01, "Demo_Begin"},
        {2, 1, 2, 4, 0x00, "Demo_Flag"},
        {2, 1, 3, 2, 0x02, "Demo_End"},
        {2, 1, 4, 6, 0x00, "Demo_Group"},
        {2, 1, 5, 13, 0x00, "Demo_Bytes"},
        {2, 1, 6, 3, 0x00, "Demo_Text"},
        {2, 1, 8, 14, 0x01, "Demo_Hidden"},
        {2, 3, 0xFF85, 13, 0x00, "Demo_Back"},
    };
}

inline std::string TempPath(const std::string& name)
{
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + name + "." +
           std::to_string(getpid());
}

inline void WriteFile(const std::string& path, const std::vector<BYTE>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}
