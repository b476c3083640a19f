// linkdump's reader of its text input on any text, through the call the tool makes for every
// line (comment and blanks stripped, the record parsed). A record it takes has the layout the
// dump callback reads (kind, count, the bytes; the continuation's count and bytes) and reads
// back the same from itself written out again; a line it refuses says why.
#include "fuzz/common/fuzz_require.h"
#include "fuzz/common/hex_text.h"
#include "fuzz/common/lines.h"
#include "tools/linkdump/capture.h"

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
    ForEachLine((const char*)data + 1, size - 1, [style](const char* text, size_t length) {
        CaptureRecord capture;
        std::string error;
        int got = CaptureParseTextLine(text, length, capture, error);
        FUZZ_REQUIRE(got >= -1 && got <= 1);
        if (got < 0) FUZZ_REQUIRE(!error.empty());
        if (got > 0) {
            FUZZ_REQUIRE(error.empty());
            std::vector<BYTE> record = Bytes(capture.record, CAPTURE_RECORD_HEADER);
            std::string again =
                "KIND=" + std::to_string(Word(capture.record, 8)) + " " + HexText(record, style);
            if (capture.continued)
                again += " | " +
                         HexText(Bytes(capture.continuation, CAPTURE_CONTINUATION_HEADER), style);
            CaptureRecord copy;
            FUZZ_REQUIRE(CaptureParseTextLine(again.data(), again.size(), copy, error) == 1 &&
                         copy.record == capture.record &&
                         copy.continuation == capture.continuation &&
                         copy.continued == capture.continued);
        }
    });
    return 0;
}
