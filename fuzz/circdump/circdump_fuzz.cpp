// CIRCDUMPCALLBACK on random records: IN, OUT and other kinds, with and without a continuation,
// counts up to several kilobytes. Nothing past either record is read, and nothing in them is
// changed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/atoms.h"
#include "circdump/circdump.h"
#include "fuzz/common/fuzz_log.h"
#include "log/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzLogStart();
    return 0;
}

// A record of `header` bytes (the count as its last two) and `count` bytes taken from the input,
// in a block of exactly that size.
static BYTE* Piece(FuzzInput& input, size_t header, size_t count, std::vector<BYTE>& copy) {
    BYTE* piece = (BYTE*)malloc(header + count);
    input.Bytes(piece, header - 2);
    piece[header - 2] = (BYTE)(count & 0xFF);
    piece[header - 1] = (BYTE)(count >> 8);
    input.Bytes(piece + header, count);
    copy.assign(piece, piece + header + count);
    return piece;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input{data, size};
    AtomTable = (BYTE*)FuzzAtomTable(input).data();
    uint8_t choice = input.Byte();
    Session->hexDump = choice & 0x01;
    Session->atomDump = choice & 0x02;
    bool continued = choice & 0x04;
    WORD kind = (choice & 0x18) == 0x00   ? CIRC_KIND_IN
                : (choice & 0x18) == 0x08 ? CIRC_KIND_OUT
                                          : 0;
    if (kind == 0) kind = (WORD)(input.Byte() | (input.Byte() << 8));

    // The first piece takes part of what is left, the continuation the rest.
    size_t left = input.size;
    size_t first = continued ? (left * input.Byte()) / 255 : left;
    std::vector<BYTE> recordCopy, continuationCopy;
    BYTE* record = Piece(input, 12, first > 0xFFFF ? 0xFFFF : first, recordCopy);
    record[8] = (BYTE)(kind & 0xFF);
    record[9] = (BYTE)(kind >> 8);
    recordCopy[8] = record[8];
    recordCopy[9] = record[9];
    BYTE* continuation = nullptr;
    if (continued)
        continuation = Piece(input, 6, input.size > 0xFFFF ? 0xFFFF : input.size, continuationCopy);

    CIRCDUMPCALLBACK(record, continuation);
    if (memcmp(record, recordCopy.data(), recordCopy.size()) != 0 ||
        (continuation != nullptr &&
         memcmp(continuation, continuationCopy.data(), continuationCopy.size()) != 0))
        abort();
    free(record);
    free(continuation);

    AtomTable = nullptr;
    FuzzLogEndRun();
    return 0;
}
