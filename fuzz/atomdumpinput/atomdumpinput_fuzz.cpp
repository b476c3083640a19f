// atomdump's reader of --hex input on any text, through the call the tool makes for every line
// (comment and blanks stripped, hex pairs parsed, the stream's limit). A line it takes gives the
// bytes that its hex, written out again in any style, gives too; a line it refuses says why.
#include "fuzz/common/fuzz_require.h"
#include "fuzz/common/hex_text.h"
#include "fuzz/common/lines.h"
#include "tools/atomdump/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t style = data[0];
    ForEachLine((const char*)data + 1, size - 1, [style](const char* text, size_t length) {
        std::vector<BYTE> stream, again;
        std::string error;
        int got = StreamParseHexLine(text, length, stream, error);
        FUZZ_REQUIRE(got >= -1 && got <= 1);
        if (got < 0) FUZZ_REQUIRE(!error.empty());
        if (got > 0) {
            FUZZ_REQUIRE(error.empty() && stream.size() * 2 <= length &&
                         stream.size() <= STREAM_MAX);
            std::string hex = HexText(stream, style);
            FUZZ_REQUIRE(StreamParseHexLine(hex.data(), hex.size(), again, error) ==
                             (stream.empty() ? 0 : 1) &&
                         (stream.empty() || again == stream));
        }
    });
    return 0;
}
