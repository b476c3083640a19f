// Atom streams from atomdump's input.
#include "tools/atomdump/streams.h"

// Fills one byte buffer per stream from hexadecimal lines or from a whole binary input, and
// refuses a stream longer than STREAM_MAX, since the decoder's signed 16-bit length could not hold
// it.
int StreamParseHexLine(const char* text, size_t size, std::vector<BYTE>& stream,
                       std::string& error) {
    DumpStripLine(text, size);
    if (size == 0) return 0;
    stream.clear();
    if (!DumpParseHex(text, size, stream, error)) return -1;
    if (stream.size() > STREAM_MAX) {
        error = "a stream of more than 32767 bytes";
        return -1;
    }
    return 1;
}

int StreamReadHex(DumpInput& input, std::vector<BYTE>& stream, DumpFault& fault) {
    return DumpReadLineRecord(input, fault, [&](const char* text, size_t size, std::string& error) {
        return StreamParseHexLine(text, size, stream, error);
    });
}

int StreamReadBinary(DumpInput& input, std::vector<BYTE>& stream, DumpFault& fault) {
    // The one byte of extra room reveals an input that is too long: 32767 bytes pass, while 32768
    // fill the buffer and are refused.
    stream.resize(STREAM_MAX + 1);
    size_t got;
    if (!input.Read(stream.data(), stream.size(), got, fault)) return -1;
    if (got > STREAM_MAX) {
        fault = {2, input.Name() + ": a stream of more than 32767 bytes"};
        return -1;
    }
    stream.resize(got);
    return 1;
}
