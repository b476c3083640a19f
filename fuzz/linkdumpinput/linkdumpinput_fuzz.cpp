// linkdump's reader of its input on any text: every line through the calls the tool makes (split
// at LF, comment and blanks stripped, the record parsed by the tool's own ParseCapture). A
// record it takes has the layout the dump callback reads (kind, count, the bytes; the
// continuation's count and bytes) and reads back the same from itself written out again; a
// line it refuses says why.
#include <cstdlib>

#include "fuzz/common/fuzz_require.h"
#include "fuzz/common/hex_text.h"

// The tool's reader, from its own source, its main renamed out of the way.
#define main linkdump_main
#include "tools/linkdump/main.cpp"
#undef main

namespace {

WORD Word(const std::vector<BYTE>& bytes, size_t at) {
    return (WORD)(bytes[at] | bytes[at + 1] << 8);
}

// The piece's bytes after its header, checked against the count the header holds.
std::vector<BYTE> Bytes(const std::vector<BYTE>& piece, size_t header) {
    FUZZ_REQUIRE(piece.size() >= header && Word(piece, header - 2) == piece.size() - header);
    return std::vector<BYTE>(piece.begin() + (long)header, piece.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t style = data[0];
    std::string input((const char*)data + 1, size - 1);
    for (const std::string& line : DumpSplitLines(input)) {
        std::string text = DumpStripLine(line);
        if (text.empty()) continue;
        Capture capture;
        std::string error;
        if (!ParseCapture(text, capture, error)) {
            FUZZ_REQUIRE(!error.empty());
            continue;
        }
        FUZZ_REQUIRE(error.empty());
        std::vector<BYTE> record = Bytes(capture.record, 12);
        std::string again =
            "KIND=" + std::to_string(Word(capture.record, 8)) + " " + HexText(record, style);
        if (!capture.continuation.empty())
            again += " | " + HexText(Bytes(capture.continuation, 6), style);
        Capture copy;
        FUZZ_REQUIRE(ParseCapture(again, copy, error) && copy.record == capture.record &&
                     copy.continuation == capture.continuation);
    }
    return 0;
}
