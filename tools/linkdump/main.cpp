// linkdump: shows captured link packets exactly as vexlo's circular dump does.
#include <cstdio>
#include <string>
#include <vector>

#include "linkdump/linkdump.h"
#include "log/log.h"
#include "tools/dumpcommon/dumpcommon.h"

static const char Usage[] =
    "usage: linkdump [--table FILE] [--no-hex] [--no-atoms] [FILE]\n"
    "Shows captured link packets as vexlo's circular dump does (as a save writes them, LF-ended).\n"
    "  --table FILE  the atom table (default: ATOMS.BIN, found as vexlo finds it)\n"
    "  --no-hex      no hex dump of the payloads\n"
    "  --no-atoms    no listing of the atom streams\n"
    "  FILE          the input (default: standard input), one captured record a line:\n"
    "                  IN <hex>          a packet that came in\n"
    "                  OUT <hex>         a packet that went out\n"
    "                  KIND=<decimal> <hex>  a record of any kind\n"
    "                  IN <hex> | <hex>  a packet handed over in two pieces\n"
    "                hexadecimal byte pairs, blanks between pairs optional, '#' starts a comment\n";

struct Capture {
    std::vector<BYTE> record;       // the record's layout: 8 unused bytes, kind, count, bytes
    std::vector<BYTE> continuation; // 4 unused bytes, count, bytes; empty when there is none
};

static void PutWord(std::vector<BYTE>& out, size_t at, size_t value) {
    out[at] = (BYTE)(value & 0xFF);
    out[at + 1] = (BYTE)(value >> 8);
}

// Parses the hex bytes of one piece behind a header of `header` bytes whose count sits at
// `countAt`. Result 1, or 0 with `error` set.
static int ParsePiece(const std::string& text, size_t header, size_t countAt,
                      std::vector<BYTE>& out, std::string& error) {
    std::vector<BYTE> bytes;
    if (!DumpParseHex(text, bytes, error)) return 0;
    if (bytes.size() > 0xFFFF) {
        error = "a piece of more than 65535 bytes";
        return 0;
    }
    out.assign(header, 0);
    PutWord(out, countAt, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return 1;
}

// One input line: IN, OUT or KIND=<decimal>, the bytes, optionally "|" and the continuation.
static int ParseCapture(const std::string& text, Capture& capture, std::string& error) {
    size_t wordEnd = text.find_first_of(" \t");
    std::string word = text.substr(0, wordEnd);
    std::string rest = wordEnd == std::string::npos ? "" : text.substr(wordEnd);
    long kind = -1;
    if (word == "IN") {
        kind = CIRC_KIND_IN;
    } else if (word == "OUT") {
        kind = CIRC_KIND_OUT;
    } else if (word.rfind("KIND=", 0) == 0) {
        std::string digits = word.substr(5);
        bool decimal = !digits.empty() && digits.size() <= 5 &&
                       digits.find_first_not_of("0123456789") == std::string::npos;
        kind = decimal ? std::stol(digits) : -1;
        if (kind < 0 || kind > 0xFFFF) {
            error = "KIND= needs a decimal number from 0 to 65535";
            return 0;
        }
    } else {
        error = "a record starts with IN, OUT or KIND=<decimal>";
        return 0;
    }

    size_t bar = rest.find('|');
    if (bar != std::string::npos && rest.find('|', bar + 1) != std::string::npos) {
        error = "more than one '|'";
        return 0;
    }
    if (!ParsePiece(rest.substr(0, bar), 12, 10, capture.record, error)) return 0;
    PutWord(capture.record, 8, (size_t)kind);
    capture.continuation.clear();
    if (bar != std::string::npos &&
        !ParsePiece(rest.substr(bar + 1), 6, 4, capture.continuation, error))
        return 0;
    return 1;
}

int main(int argc, char** argv) {
    const char* program = "linkdump";
    DumpOptions options;
    int parsed = DumpParseOptions(argc, argv, {"--no-hex", "--no-atoms"}, Usage, options);
    if (parsed <= 0) return parsed == 0 ? DUMP_EXIT_OK : DUMP_EXIT_USAGE;

    std::string input;
    if (!DumpReadInput(program, options.file, input)) return DUMP_EXIT_FAILED;

    // Every line is checked before anything is shown, so that a malformed line leaves
    // standard output empty.
    std::string inputName = DumpInputName(options);
    std::vector<Capture> captures;
    std::vector<std::string> lines = DumpSplitLines(input);
    for (size_t i = 0; i < lines.size(); i++) {
        std::string text = DumpStripLine(lines[i]);
        if (text.empty()) continue;
        Capture capture;
        std::string error;
        if (!ParseCapture(text, capture, error)) {
            fprintf(stderr, "%s: %s:%zu: %s\n", program, inputName.c_str(), i + 1, error.c_str());
            return DUMP_EXIT_USAGE;
        }
        captures.push_back(capture);
    }

    if (!DumpStart(program)) return DUMP_EXIT_FAILED;
    if (!DumpLoadTable(program, options.table)) return DUMP_EXIT_FAILED;
    Session->hexDump = DumpHasSwitch(options, "--no-hex") ? 0 : 1;
    Session->atomDump = DumpHasSwitch(options, "--no-atoms") ? 0 : 1;
    for (const Capture& capture : captures) {
        CIRCDUMPCALLBACK(capture.record.data(),
                         capture.continuation.empty() ? nullptr : capture.continuation.data());
        if (!DumpDrain(program, stdout)) {
            DumpStop();
            return DUMP_EXIT_FAILED;
        }
    }
    return DumpFinish(program, stdout);
}
