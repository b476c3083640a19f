// AtomStreamDecode on random streams over a random atom table: nothing outside the stream and
// the one byte behind it is touched, and the stream holds its old bytes afterwards.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/atoms.h"
#include "fuzz/common/fuzz_log.h"
#include "log/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzLogStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input{data, size};
    AtomTable = (BYTE*)FuzzAtomTable(input).data();
    IndentLevel = input.Byte() % 8;
    CurrentProtocol = input.Byte() & 0x1F;
    NestedProtocol = input.Byte() & 0x1F;
    BYTE behind = input.Byte();

    // The stream in a block of exactly its bytes and the one behind it.
    size_t length = input.size < 32767 ? input.size : 32767;
    BYTE* stream = (BYTE*)malloc(length + 1);
    if (length > 0) memcpy(stream, input.data, length);
    stream[length] = behind;
    AtomStreamDecode(stream, (int16_t)length);
    if ((length > 0 && memcmp(stream, input.data, length) != 0) || stream[length] != behind)
        abort();
    free(stream);
    if (IndentLevel < 0) abort();

    AtomTable = nullptr;
    FuzzLogEndRun();
    return 0;
}
