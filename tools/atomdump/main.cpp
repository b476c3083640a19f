// atomdump: lists encoded atom streams exactly as vexlo's log shows them.
#include "atoms/atoms.h"
#include "log/log.h"
#include "tools/atomdump/streams.h"
#include "tools/dumpcommon/dumpcommon.h"
#include "w16/cmdline/cmdline.h"

static const char Usage[] =
    "Usage: atomdump [--table FILE] [--hex] [FILE]\n"
    "Lists atom streams line by line as vexlo's log shows them (as a save writes them, LF-ended).\n"
    "  --table FILE  the atom table (default: ATOMS.BIN, found as vexlo finds it)\n"
    "  --hex         the input is text: every non-blank line is one stream of hexadecimal\n"
    "                byte pairs, '#' starts a comment; otherwise the input is one binary stream\n"
    "                of at most 32767 bytes\n"
    "  FILE          the input (default: standard input)\n"
    "  -h, --help    show this text;  --version  show the version\n"
    "Streams are listed one after another in one run, so protocol and indentation carry over.\n"
    "Exit status: 0 when all was listed; 1 when the table, the input or the output cannot be\n"
    "used (a closed output pipe ends the listing quietly with 1); 2 for a wrong option, a\n"
    "malformed input line (FILE:LINE on standard error) or a stream too long: the listing\n"
    "stops there, and what was listed before it stays on standard output.\n";

namespace {

class Streams : public DumpFormat {
  public:
    explicit Streams(bool hex) : hex_(hex) {}
    int Read(DumpInput& input, DumpFault& fault) override {
        if (hex_) return StreamReadHex(input, stream_, fault);
        if (readWhole_) return 0; // the binary input is one stream
        readWhole_ = true;
        return StreamReadBinary(input, stream_, fault);
    }
    void Prepare() override { Session->atomDump = 1; }
    void Show() override {
        int length = (int)stream_.size();
        stream_.push_back(0); // the writable byte behind the stream
        AtomStreamDecode(stream_.data(), (int16_t)length);
    }

  private:
    bool hex_;
    bool readWhole_ = false;
    std::vector<BYTE> stream_;
};

} // namespace

static const CmdProgram Program = {
    "atomdump", Usage, {{"table", 0, "FILE"}, {"hex", 0, nullptr}}, 1};

int main(int argc, char** argv) {
    CmdArgs args;
    if (int status = CmdRead(argc, argv, Program, args); status != CMD_RUN) return status;
    DumpOptions options;
    options.table = CmdValue(args, "table");
    options.file = args.operands.empty() ? nullptr : args.operands[0].c_str();
    Streams streams(CmdHas(args, "hex"));
    return DumpList("atomdump", options, streams);
}
