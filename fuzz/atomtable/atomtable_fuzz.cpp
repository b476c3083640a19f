// AtomTableLoad on any file. A table it refuses leaves none; a table it takes is walked every
// way the program walks it (the breakpoint dialog's enumeration, a lookup of every entry, the
// names, the line of every atom) without a step outside its block, and a lookup finds an entry
// of the numbers it asks for.
#include <cstdlib>
#include <cstring>
#include <string>

#include "atoms/atoms.h"
#include "fuzz/common/fuzz_files.h"
#include "fuzz/common/fuzz_require.h"
#include "w16/testing.h"

namespace {

std::string TablePath;
int Visited;

void Visit(WORD kind, WORD protocol, const AtomEntry* entry) {
    FUZZ_REQUIRE(++Visited <= 65536 / 8); // every entry takes 8 bytes of a table of 64 KiB
    volatile size_t length = std::strlen(AtomEntryName(entry));
    (void)length;
    // A lookup finds the first match in link order, so an earlier node of the same numbers
    // shadows this one: what it finds has the numbers asked for, or there is none.
    WORD atom = AtomEntryNumber(entry);
    const AtomEntry* found = AtomTableFind(kind, protocol, atom);
    FUZZ_REQUIRE(!found || AtomEntryNumber(found) == atom);
    FUZZ_REQUIRE(AtomTableName(kind, protocol, atom) == (found ? AtomEntryName(found) : nullptr));
    if (kind != ATOM_KIND_SHOWN) return;
    // The atom's line with an argument of a few bytes, as the listing would show it.
    static const BYTE argument[] = {0x41, 0x01, 0x80, 0xFF, 0x00};
    WORD valueType = 0xFFFF;
    char* line = AtomFormatLine(protocol, atom, argument, 4, &valueType);
    FUZZ_REQUIRE(!line || std::strlen(line) < ATOM_LINE_SIZE);
    if (found)
        FUZZ_REQUIRE(line ? valueType == AtomEntryValueType(found)
                          : AtomEntryValueType(found) == ATOM_VALUE_HIDDEN);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    W16TestStart("");
    TablePath = FuzzFolder() + "/ATOMS.BIN";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWriteFile(TablePath, data, size);
    int blocks = W16LiveBlocks();
    if (!AtomTableLoad(TablePath.c_str())) {
        FUZZ_REQUIRE(AtomTable == nullptr && AtomTableHandle == 0);
        FUZZ_REQUIRE(W16LiveBlocks() <= blocks); // a failed load keeps no block (and drops the old)
        return 0;
    }
    FUZZ_REQUIRE(AtomTable != nullptr && size >= 2);
    Visited = 0;
    IndentLevel = 0;
    AtomTableEnum(Visit);
    return 0;
}
