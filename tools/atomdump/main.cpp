// atomdump: lists encoded atom streams exactly as vexlo's log shows them.
#include <cstdio>
#include <string>
#include <vector>

#include "atoms/atoms.h"
#include "log/log.h"
#include "tools/dumpcommon/dumpcommon.h"

// The decoder takes a signed 16-bit length.
#define STREAM_MAX 32767

static const char Usage[] =
    "usage: atomdump [--table FILE] [--hex] [FILE]\n"
    "Lists atom streams line by line as vexlo's log shows them (as a save writes them, LF-ended).\n"
    "  --table FILE  the atom table (default: ATOMS.BIN, found as vexlo finds it)\n"
    "  --hex         the input is text: every non-blank line is one stream of hexadecimal\n"
    "                byte pairs, '#' starts a comment; otherwise the input is one binary stream\n"
    "  FILE          the input (default: standard input)\n"
    "Streams are listed one after another in one run, so protocol and indentation carry over.\n";

int main(int argc, char** argv) {
    const char* program = "atomdump";
    DumpOptions options;
    int parsed = DumpParseOptions(argc, argv, {"--hex"}, Usage, options);
    if (parsed <= 0) return parsed == 0 ? DUMP_EXIT_OK : DUMP_EXIT_USAGE;

    std::string input;
    if (!DumpReadInput(program, options.file, input)) return DUMP_EXIT_FAILED;

    // Everything is read and checked before anything is listed, so that a malformed line
    // leaves standard output empty.
    std::string inputName = DumpInputName(options);
    std::vector<std::vector<BYTE>> streams;
    if (DumpHasSwitch(options, "--hex")) {
        std::vector<std::string> lines = DumpSplitLines(input);
        for (size_t i = 0; i < lines.size(); i++) {
            std::string text = DumpStripLine(lines[i]);
            if (text.empty()) continue;
            std::vector<BYTE> stream;
            std::string error;
            if (DumpParseHex(text, stream, error) && stream.size() > STREAM_MAX)
                error = "a stream of more than 32767 bytes";
            if (!error.empty()) {
                fprintf(stderr, "%s: %s:%zu: %s\n", program, inputName.c_str(), i + 1,
                        error.c_str());
                return DUMP_EXIT_USAGE;
            }
            streams.push_back(stream);
        }
    } else {
        if (input.size() > STREAM_MAX) {
            fprintf(stderr, "%s: %s: a stream of %zu bytes, more than 32767\n", program,
                    inputName.c_str(), input.size());
            return DUMP_EXIT_USAGE;
        }
        streams.emplace_back(input.begin(), input.end());
    }

    if (!DumpStart(program)) return DUMP_EXIT_FAILED;
    if (!DumpLoadTable(program, options.table)) return DUMP_EXIT_FAILED;
    Session->atomDump = 1;
    for (std::vector<BYTE>& stream : streams) {
        int length = (int)stream.size();
        stream.push_back(0); // the writable byte behind the stream
        AtomStreamDecode(stream.data(), (int16_t)length);
        if (!DumpDrain(program, stdout)) {
            DumpStop();
            return DUMP_EXIT_FAILED;
        }
    }
    return DumpFinish(program, stdout);
}
