// linkdump: shows captured link packets exactly as vexlo's circular dump does.
#include "linkdump/linkdump.h"
#include "log/log.h"
#include "tools/dumpcommon/dumpcommon.h"
#include "tools/linkdump/capture.h"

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
    "                hexadecimal byte pairs, blanks between pairs optional, '#' starts a comment\n"
    "Exit status: 0 when all was listed; 1 when the table, the input or the output cannot be\n"
    "used (a closed output pipe ends the listing quietly with 1); 2 for a wrong option or a\n"
    "malformed input line (FILE:LINE on standard error, nothing on standard output).\n";

namespace {

class TextCapture : public DumpFormat {
  public:
    explicit TextCapture(const DumpOptions& options) : options_(options) {}
    int Read(DumpInput& input, DumpFault& fault) override {
        return CaptureReadText(input, record_, fault);
    }
    void Prepare() override {
        Session->hexDump = DumpHasSwitch(options_, "--no-hex") ? 0 : 1;
        Session->atomDump = DumpHasSwitch(options_, "--no-atoms") ? 0 : 1;
    }
    void Show() override {
        CIRCDUMPCALLBACK(record_.record.data(),
                         record_.continued ? record_.continuation.data() : nullptr);
    }

  private:
    const DumpOptions& options_;
    CaptureRecord record_;
};

} // namespace

int main(int argc, char** argv) {
    DumpOptions options;
    int status;
    if (!DumpParseOptions(argc, argv, {"--no-hex", "--no-atoms"}, Usage, options, status))
        return status;
    TextCapture capture(options);
    return DumpList("linkdump", options, capture);
}
