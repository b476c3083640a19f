// Helpers of the atom tests: small tables built from rows, temporary files, arguments with
// their zero byte, and runs of the atomtab program.
#pragma once
#include "atoms/atoms.h"

#include <string>
#include <vector>

typedef std::vector<BYTE> Bytes;

// One entry of a test table. Consecutive rows of one kind share a kind node, consecutive rows
// of one kind and protocol a protocol node.
struct Row {
    WORD kind, protocol, atom, valueType;
    BYTE flags;
    std::string name;
};

// The table in the compiler's layout; junk > 0 puts that many 0xEE bytes in front of every
// node that a next link reaches, so later nodes land at any offset.
Bytes BuildTable(const std::vector<Row>& rows, int junk = 0);

// Kinds 1, 2 and 3 linked in that order, but kind 3's node lies in front of kind 2's in the
// file: kind 1 (atom 5 "A") at 2, kind 3 (atom 6 "C") at 20, kind 2 (atom 7 "B") at 38.
Bytes OutOfOrderTable();

// A fresh folder for this test program, removed at exit.
std::string TempDir();
std::string WriteTemp(const std::string& name, const Bytes& bytes);
std::string WriteTempText(const std::string& name, const std::string& text);
Bytes ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);

// Writes the table to a temporary file and loads it.
BOOL LoadTable(const Bytes& table);

// An argument as the formatter gets it: the bytes and one zero byte behind them, in a block of
// exactly that size so that a read past it is caught by the address sanitizer.
struct Argument {
    explicit Argument(const Bytes& bytes);
    ~Argument();
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;
    BYTE* data;
    int16_t length;
};

struct ToolRun {
    int status; // exit status, or -1 when the program did not end normally
    std::string out, err;
};
ToolRun RunAtomtab(const std::vector<std::string>& arguments);

// Word at an offset of a byte block, little-endian.
WORD WordAt(const Bytes& bytes, size_t offset);
void PutWordAt(Bytes& bytes, size_t offset, WORD value);
