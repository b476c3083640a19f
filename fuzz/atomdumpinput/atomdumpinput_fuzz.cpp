// atomdump's reader of --hex input on any text, through the calls the tool makes for every line
// (split at LF, comment and blanks stripped, hex pairs parsed). A line it takes gives the bytes
// that its hex, written out again in any style, gives too; a line it refuses says why.
#include <cstdlib>

#include "fuzz/common/fuzz_require.h"
#include "fuzz/common/hex_text.h"
#include "tools/dumpcommon/dumpcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t style = data[0];
    std::string input((const char*)data + 1, size - 1);
    for (const std::string& line : DumpSplitLines(input)) {
        FUZZ_REQUIRE(line.find('\n') == std::string::npos);
        std::string text = DumpStripLine(line);
        FUZZ_REQUIRE(text.find('#') == std::string::npos && line.find(text) != std::string::npos);
        if (text.empty()) continue;
        std::vector<BYTE> stream, again;
        std::string error;
        if (!DumpParseHex(text, stream, error)) {
            FUZZ_REQUIRE(!error.empty());
            continue;
        }
        FUZZ_REQUIRE(error.empty() && stream.size() * 2 <= text.size());
        FUZZ_REQUIRE(DumpParseHex(HexText(stream, style), again, error) && again == stream);
    }
    return 0;
}
