// Text captures: one record a line.
#include <cstring>

#include "circdump/circdump.h"
#include "tools/linkdump/capture.h"

// Parses a capture line into a record: the first word gives the kind, and the hex before and after
// a '|' becomes the record and its continuation. ParsePiece zeroes and fills one piece and stores
// its count, so the kind can be written only after it. Words are stored low byte first. A line
// that fails may leave the caller's record half filled, so the record counts only after result 1.
static void PutWord(std::vector<BYTE>& out, size_t at, size_t value) {
    out[at] = (BYTE)(value & 0xFF);
    out[at + 1] = (BYTE)(value >> 8);
}

// The hex bytes of one piece behind a header of `header` bytes, whose last two are the count.
static int ParsePiece(const char* text, size_t size, size_t header, std::vector<BYTE>& out,
                      std::string& error) {
    // With a header of 12, "AA BB" gives 14 bytes and the count 2 at offsets 10 and 11.
    out.assign(header, 0);
    if (!DumpParseHex(text, size, out, error)) return 0;
    size_t count = out.size() - header;
    if (count > CAPTURE_PIECE_MAX) {
        error = "a piece of more than 65535 bytes";
        return 0;
    }
    PutWord(out, header - 2, count);
    return 1;
}

// The length is compared first, so memcmp stays inside the word and a longer one such as INX does
// not match.
static bool Is(const char* text, size_t size, const char* word) {
    return size == strlen(word) && memcmp(text, word, size) == 0;
}

int CaptureParseTextLine(const char* text, size_t size, CaptureRecord& record, std::string& error) {
    DumpStripLine(text, size);
    if (size == 0) return 0;
    size_t wordSize = 0;
    while (wordSize < size && text[wordSize] != ' ' && text[wordSize] != '\t')
        wordSize++;
    long kind = -1;
    if (Is(text, wordSize, "IN")) {
        kind = CIRC_KIND_IN;
    } else if (Is(text, wordSize, "OUT")) {
        kind = CIRC_KIND_OUT;
    } else if (wordSize >= 5 && memcmp(text, "KIND=", 5) == 0) {
        size_t digits = wordSize - 5;
        // Five digits cannot overflow the value; 70000 gets this far and fails the range check,
        // while 000001 is refused for its length.
        bool decimal = digits > 0 && digits <= 5;
        long value = 0;
        for (size_t i = 5; decimal && i < wordSize; i++) {
            decimal = text[i] >= '0' && text[i] <= '9';
            value = value * 10 + (text[i] - '0');
        }
        kind = decimal ? value : -1;
        if (kind < 0 || kind > 0xFFFF) {
            error = "KIND= needs a decimal number from 0 to 65535";
            return -1;
        }
    } else {
        error = "a record starts with IN, OUT or KIND=<decimal>";
        return -1;
    }

    const char* rest = text + wordSize;
    size_t restSize = size - wordSize;
    const char* bar = (const char*)memchr(rest, '|', restSize);
    size_t firstSize = bar != nullptr ? (size_t)(bar - rest) : restSize;
    // For "IN AA | BB" the rest has 8 characters, the bar is at 4, and 3 remain for the
    // continuation.
    if (bar != nullptr && memchr(bar + 1, '|', restSize - firstSize - 1) != nullptr) {
        error = "more than one '|'";
        return -1;
    }
    if (!ParsePiece(rest, firstSize, CAPTURE_RECORD_HEADER, record.record, error)) return -1;
    PutWord(record.record, 8, (size_t)kind);
    record.continued = bar != nullptr;
    record.continuation.clear();
    if (bar != nullptr && !ParsePiece(bar + 1, restSize - firstSize - 1,
                                      CAPTURE_CONTINUATION_HEADER, record.continuation, error))
        return -1;
    return 1;
}

int CaptureReadText(DumpInput& input, CaptureRecord& record, DumpFault& fault) {
    return DumpReadLineRecord(input, fault, [&](const char* text, size_t size, std::string& error) {
        return CaptureParseTextLine(text, size, record, error);
    });
}
