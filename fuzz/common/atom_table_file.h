// An atom table file built from a list of atoms, in the layout that AtomTableLoad reads.
#pragma once
#include <string>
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
inline std::vector<BYTE> BuildAtomTable(const std::vector<TableAtom>& atoms) {
    // The file's block holds exactly its bytes, so that a read past its end is seen: 4 bytes
    // for each kind and protocol node, 8 and the name for each atom.
    size_t bytes = 2;
    for (size_t i = 0; i < atoms.size(); i++) {
        bool newKind = i == 0 || atoms[i].kind != atoms[i - 1].kind;
        bool newProtocol = newKind || atoms[i].protocol != atoms[i - 1].protocol;
        bytes += (newKind ? 4 : 0) + (newProtocol ? 4 : 0) + 8 + atoms[i].name.size() + 1;
    }
    std::vector<BYTE> file;
    file.reserve(bytes);
    file.resize(2, 0);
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
            if (i > 0) put(kindAt, (WORD)at);
            kindAt = at;
        }
        if (newProtocol) {
            size_t at = node(a.protocol);
            if (!newKind) put(protocolAt, (WORD)at);
            protocolAt = at;
        }
        size_t at = node(a.atom);
        if (!newProtocol) put(atomAt, (WORD)at);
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
