// Atom table (ATOMS.BIN), atom line formatter and atom stream decoder.
#pragma once
#include "w16/windows.h"

// ---- Atom table. The loaded file lives in one locked global block; offsets in the file are
// offsets into the block. Nodes may sit at odd offsets, so fields are read byte by byte.
typedef BYTE AtomEntry; // an entry inside the table: next, atom, value type, flags, unused, name

extern BYTE* AtomTable;         // the loaded block, or null before the load
extern HGLOBAL AtomTableHandle; // its handle

BOOL AtomTableLoad(LPCSTR fileName); // replaces any earlier table; a failed load leaves none
// 1 when the size bytes hold a sound table: every node inside with room for its fixed fields,
// every name ended, no node reached twice. The load refuses a table that fails it.
BOOL AtomTableCheck(const BYTE* table, WORD size);
const AtomEntry* AtomTableFind(WORD kind, WORD protocol, WORD atom);
LPCSTR AtomTableName(WORD kind, WORD protocol, WORD atom);
typedef void (*AtomTableVisitor)(WORD kind, WORD protocol, const AtomEntry* entry);
void AtomTableEnum(AtomTableVisitor visitor);

WORD AtomEntryNumber(const AtomEntry* entry);
WORD AtomEntryValueType(const AtomEntry* entry);
BYTE AtomEntryFlags(const AtomEntry* entry);
LPCSTR AtomEntryName(const AtomEntry* entry);

#define ATOM_KIND_SHOWN 2
#define ATOM_VALUE_NESTED 6
#define ATOM_VALUE_HIDDEN 14
#define ATOM_FLAG_OPEN 0x01
#define ATOM_FLAG_CLOSE 0x02

// ---- Atom line formatter.
#define ATOM_LINE_SIZE 256
#define ATOM_LINE_MAX 253 // characters before the "\r\n" that AtomEmitLine adds
#define ATOM_VALUE_SIZE 258
#define ATOM_ESCAPE_SIZE 1280
#define ATOM_HEX_SIZE 36
#define DISPLAY_NAME_COUNT 39

extern int16_t IndentLevel;
extern const char* const DisplayNames[DISPLAY_NAME_COUNT];

// The argument is followed by a zero byte. Result: the static line, or null for value type 14.
char* AtomFormatLine(WORD protocol, WORD atom, const BYTE* argument, int16_t length,
                     WORD* valueTypeOut);
void AtomFormatHex(const BYTE* argument, int16_t length, char* out); // out: ATOM_HEX_SIZE bytes
// "0" to "9", "A" to "F" for 0 to 15; "?" for any other value.
inline char HexDigit(int n) {
    if (n >= 0 && n <= 9) return (char)('0' + n);
    if (n >= 10 && n <= 15) return (char)('A' + n - 10);
    return '?';
}
char* EscapeText(const char* text); // the static escape buffer
// A byte shown as a character in a line: as it stands, or as EscapeText writes it when it is a
// byte that LogAddText acts on (BEL, BS, LF, CR) or a zero byte, which would end the line.
// `out` gets the text and its zero (at most 5 bytes); the result is its length.
int EscapeLogByte(BYTE b, char* out);
DWORD ReadBigEndian(const BYTE* bytes, int start, WORD count);

// ---- Atom stream decoder.
extern WORD CurrentProtocol;
extern WORD NestedProtocol;

// The stream must be writable with one byte behind it; it holds its old bytes afterwards.
void AtomStreamDecode(BYTE* stream, int16_t length);
void AtomEmitLine(WORD protocol, WORD atom, BYTE* argument, int16_t length);
void AtomDecodeNested(BYTE* argument, int16_t length);
