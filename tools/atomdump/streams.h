// The atom streams that atomdump lists, read from its input: one binary stream, or one
// stream of hexadecimal byte pairs a line.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tools/dumpcommon/input.h"
#include "w16/windows.h"

// The decoder takes a signed 16-bit length.
#define STREAM_MAX 32767

// One line of the hex form: byte pairs, blanks between pairs optional, '#' starts a comment.
// Result 1 with `stream` filled; 0 for a line without a stream; -1 with `error` set.
int StreamParseHexLine(const char* text, size_t size, std::vector<BYTE>& stream,
                       std::string& error);

// The next stream of a hex input. Result 1 with `stream` filled; 0 at the end of the input;
// -1 with `fault` set (a malformed line is named as FILE:LINE).
int StreamReadHex(DumpInput& input, std::vector<BYTE>& stream, DumpFault& fault);

// The whole input as one binary stream; no byte past the first one too many is read.
// Result 1 with `stream` filled; -1 with `fault` set.
int StreamReadBinary(DumpInput& input, std::vector<BYTE>& stream, DumpFault& fault);
