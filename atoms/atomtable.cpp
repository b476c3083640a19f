// The atom table: ATOMS.BIN read whole into one locked global block, checked once, then
// walked by file offsets for every lookup.
#include "atoms/atoms.h"

#include <cstring>

BYTE* AtomTable;
HGLOBAL AtomTableHandle;

#define NODE_HEADER_SIZE 4
#define ENTRY_FIXED_SIZE 8
#define FIRST_KIND_OFFSET 2

// Nodes may lie at odd offsets: every field is read a byte at a time.
static WORD ReadWord(const BYTE* p) {
    return (WORD)(p[0] | (p[1] << 8));
}

static WORD NodeNext(WORD offset) {
    return ReadWord(AtomTable + offset);
}

static WORD NodeId(WORD offset) {
    return ReadWord(AtomTable + offset + 2);
}

WORD AtomEntryNumber(const AtomEntry* entry) {
    return ReadWord(entry + 2);
}

WORD AtomEntryValueType(const AtomEntry* entry) {
    return ReadWord(entry + 4);
}

BYTE AtomEntryFlags(const AtomEntry* entry) {
    return entry[6];
}

LPCSTR AtomEntryName(const AtomEntry* entry) {
    return (LPCSTR)(entry + ENTRY_FIXED_SIZE);
}

// One bit per offset: a node reached a second time means a loop or two parents sharing it.
static BYTE NodeSeen[65536 / 8];

static BOOL ClaimNode(DWORD offset, DWORD room, WORD size) {
    if (offset < FIRST_KIND_OFFSET || offset + room > size) return 0;
    BYTE bit = (BYTE)(1 << (offset & 7));
    if (NodeSeen[offset >> 3] & bit) return 0;
    NodeSeen[offset >> 3] |= bit;
    return 1;
}

BOOL AtomTableCheck(const BYTE* table, WORD size) {
    if (size < FIRST_KIND_OFFSET) return 0;
    memset(NodeSeen, 0, ((DWORD)size + 7) / 8);

    // Any name that starts at or before the last zero byte of the table ends inside it (0: no
    // zero byte, so no name ends).
    DWORD lastZero = size;
    while (lastZero > FIRST_KIND_OFFSET && table[lastZero - 1] != 0)
        lastZero--;
    lastZero = lastZero > FIRST_KIND_OFFSET ? lastZero - 1 : 0;

    DWORD kind = FIRST_KIND_OFFSET;
    while (kind != 0) {
        if (!ClaimNode(kind, NODE_HEADER_SIZE, size)) return 0;
        DWORD protocol = kind + NODE_HEADER_SIZE;
        while (protocol != 0) {
            if (!ClaimNode(protocol, NODE_HEADER_SIZE, size)) return 0;
            DWORD entry = protocol + NODE_HEADER_SIZE;
            while (entry != 0) {
                if (!ClaimNode(entry, ENTRY_FIXED_SIZE, size)) return 0;
                if (entry + ENTRY_FIXED_SIZE > lastZero) return 0;
                entry = ReadWord(table + entry);
            }
            protocol = ReadWord(table + protocol);
        }
        kind = ReadWord(table + kind);
    }
    return 1;
}

static void AtomTableDrop(void) {
    if (AtomTableHandle) {
        GlobalUnlock(AtomTableHandle);
        GlobalFree(AtomTableHandle);
    }
    AtomTable = 0;
    AtomTableHandle = 0;
}

BOOL AtomTableLoad(LPCSTR fileName) {
    // A load replaces any table before it; a failed one leaves none at all.
    AtomTableDrop();

    OFSTRUCT openFile;
    HFILE file = OpenFile(fileName, &openFile, OF_READ);
    if (file == HFILE_ERROR) return 0;

    BYTE sizeWord[2];
    if (_lread(file, sizeWord, 2) != 2) {
        _lclose(file);
        return 0;
    }
    WORD size = ReadWord(sizeWord);
    HGLOBAL handle = size ? GlobalAlloc(GHND, size) : 0;
    BYTE* block = handle ? (BYTE*)GlobalLock(handle) : 0;
    if (!block) {
        if (handle) GlobalFree(handle);
        _lclose(file);
        return 0;
    }

    BOOL whole = _llseek(file, 0, 0) == 0 && _lread(file, block, size) == size;
    _lclose(file);
    if (!whole || !AtomTableCheck(block, size)) {
        GlobalUnlock(handle);
        GlobalFree(handle);
        return 0;
    }
    AtomTable = block;
    AtomTableHandle = handle;
    return 1;
}

// First match in link order along one sibling chain; 0 at the chain's end.
static WORD FindSibling(WORD offset, WORD id) {
    while (offset != 0 && NodeId(offset) != id)
        offset = NodeNext(offset);
    return offset;
}

const AtomEntry* AtomTableFind(WORD kind, WORD protocol, WORD atom) {
    if (!AtomTable) return 0;
    WORD node = FindSibling(FIRST_KIND_OFFSET, kind);
    if (node) node = FindSibling(node + NODE_HEADER_SIZE, protocol);
    if (node) node = FindSibling(node + NODE_HEADER_SIZE, atom);
    return node ? AtomTable + node : 0;
}

LPCSTR AtomTableName(WORD kind, WORD protocol, WORD atom) {
    const AtomEntry* entry = AtomTableFind(kind, protocol, atom);
    return entry ? AtomEntryName(entry) : 0;
}

void AtomTableEnum(AtomTableVisitor visitor) {
    if (!visitor || !AtomTable) return;
    for (WORD kind = FIRST_KIND_OFFSET; kind; kind = NodeNext(kind))
        for (WORD protocol = kind + NODE_HEADER_SIZE; protocol; protocol = NodeNext(protocol))
            for (WORD entry = protocol + NODE_HEADER_SIZE; entry; entry = NodeNext(entry))
                visitor(NodeId(kind), NodeId(protocol), AtomTable + entry);
}
