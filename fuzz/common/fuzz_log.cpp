#include "fuzz/common/fuzz_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fuzz/common/atom_table_file.h"
#include "fuzz/common/fuzz_files.h"
#include "log/log.h"
#include "w16/testing.h"

static int LiveBlocksAtStart;

void FuzzLogStart(void) {
    // A save is never made, but keep any profile access away from the user's own.
    setenv("XDG_CONFIG_HOME", FuzzFolder().c_str(), 1);
    // The marker line of every clear reads a fixed clock: no time calls, the same line each run.
    W16SetClock("2026-01-01 00:00:00");
    AppInstance = W16TestStart("");
    MainWindow = W16TestMainWindow(AppInstance, "fuzz", nullptr);
    if (MainWindow == 0 || !SessionBlockCreate()) abort();
    Session->atomDump = 1;
    Session->hexDump = 1;
    LiveBlocksAtStart = W16LiveBlocks();
}

// The session block and line 0 were there at the start; every later line holds one more.
static void CheckBlocks(void) {
    if (W16LiveBlocks() != LiveBlocksAtStart + Session->currentLine) {
        fprintf(stderr, "live blocks %d, expected %d\n", W16LiveBlocks(),
                LiveBlocksAtStart + Session->currentLine);
        abort();
    }
}

void FuzzLogEndRun(void) {
    CheckBlocks();
    // A run that wrote nothing leaves nothing to clear (and the clear's marker line costs).
    if (Session->currentLine == 1 && Session->cursorColumn == 0 && Session->lines[1]->written == 0)
        return;
    LogClear(MainWindow);
    CheckBlocks();
}

// Reads the table's part of the input into `atoms`.
static void ReadTable(FuzzInput& input, std::vector<TableAtom>& atoms) {
    for (WORD kind : {WORD(2), WORD(1 + 2 * (input.Byte() & 1))}) {
        int protocols = 1 + input.Byte() % 4;
        for (int p = 0; p < protocols; p++) {
            WORD protocol = input.Byte() & 0x1F;
            int count = 1 + input.Byte() % 12;
            for (int a = 0; a < count; a++) {
                // Atom numbers as the forms give them: 0 to 31, or a sign-extended byte.
                uint8_t number = input.Byte();
                TableAtom atom;
                atom.kind = kind;
                atom.protocol = protocol;
                atom.atom = number & 0x80 ? (WORD)(int16_t)(int8_t)number : (WORD)(number & 0x1F);
                atom.valueType = input.Byte() % 21;
                atom.flags = input.Byte();
                int nameLength = input.Byte() % 13;
                char name[12];
                for (int i = 0; i < nameLength; i++)
                    name[i] = (char)(0x20 + input.Byte() % 0xE0);
                atom.name.assign(name, (size_t)nameLength);
                atoms.push_back(atom);
            }
        }
    }
}

const std::vector<BYTE>& FuzzAtomTable(FuzzInput& input) {
    // Most inputs are mutations of one before them behind the table's bytes. An input that
    // starts with the bytes the last table was read from, when that read never ran past its
    // input's end, gives the same table from the same bytes: it is kept, not read again.
    static std::vector<uint8_t> lastBytes;
    static bool lastWhole = false;
    static std::vector<BYTE> table;
    if (lastWhole && input.size >= lastBytes.size() &&
        std::equal(lastBytes.begin(), lastBytes.end(), input.data)) {
        input.data += lastBytes.size();
        input.size -= lastBytes.size();
        return table;
    }
    FuzzInput start = input;
    std::vector<TableAtom> atoms;
    atoms.reserve(2 * 4 * 12);
    ReadTable(input, atoms);
    lastBytes.assign(start.data, input.data);
    lastWhole = input.size > 0;
    table = BuildAtomTable(atoms);
    return table;
}
