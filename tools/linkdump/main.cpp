// linkdump: shows captured link packets exactly as vexlo's circular dump does.
#include <cstdio>
#include <ctime>
#include <memory>

#include "circdump/circdump.h"
#include "log/log.h"
#include "tools/dumpcommon/dumpcommon.h"
#include "tools/linkdump/capture.h"
#include "w16/cmdline/cmdline.h"

static const char Usage[] =
    "Usage: linkdump [--table FILE] [--no-hex] [--no-atoms] [--time] [FILE]\n"
    "Shows captured link packets as vexlo's circular dump does (as a save writes them, LF-ended).\n"
    "  --table FILE  the atom table (default: ATOMS.BIN, found as vexlo finds it)\n"
    "  --no-hex      no hex dump of the payloads\n"
    "  --no-atoms    no listing of the atom streams\n"
    "  --time        for a pcapng capture, each packet's time (UTC) on a line before it\n"
    "  FILE          the input (default: standard input): a pcapng capture as kessa records\n"
    "                it (told by its first bytes), or text, one captured record a line:\n"
    "                  IN <hex>          a packet that came in\n"
    "                  OUT <hex>         a packet that went out\n"
    "                  KIND=<decimal> <hex>  a record of any kind\n"
    "                  IN <hex> | <hex>  a packet handed over in two pieces\n"
    "                hexadecimal byte pairs, blanks between pairs optional, '#' starts a comment\n"
    "  -h, --help    show this text;  --version  show the version\n"
    "Exit status: 0 when all was listed; 1 when the table, the input or the output cannot be\n"
    "used (a closed output pipe ends the listing quietly with 1); 2 for a wrong option or a\n"
    "malformed input line or block (FILE:LINE, or FILE and the block's place, on standard\n"
    "error): the listing stops there, and what was listed before it stays on standard output.\n";

namespace {

// Either format, told apart at the start of the input.
class Capture : public DumpFormat {
  public:
    explicit Capture(const DumpOptions& options) : options_(options) {}
    int Read(DumpInput& input, DumpFault& fault) override {
        if (!reading_) {
            bool isPcapng = false;
            if (!CaptureIsPcapng(input, isPcapng, fault)) return -1;
            pcapng_.reset(isPcapng ? new PcapngCaptureReader(input) : nullptr);
            reading_ = true;
        }
        int read = pcapng_ ? pcapng_->Next(record_, micros_, fault)
                           : CaptureReadText(input, record_, fault);
        if (read <= 0) {
            reading_ = false;
            if (read == 0 && pcapng_ && pcapng_->Truncated() > 0)
                fprintf(stderr,
                        "linkdump: %s ends inside a block: the %zu bytes after the last whole "
                        "one are not listed\n",
                        input.Name().c_str(), pcapng_->Truncated());
        }
        return read;
    }
    void Prepare() override {
        Session->hexDump = DumpHasSwitch(options_, "--no-hex") ? 0 : 1;
        Session->atomDump = DumpHasSwitch(options_, "--no-atoms") ? 0 : 1;
        time_ = DumpHasSwitch(options_, "--time");
    }
    void Show() override {
        if (time_ && pcapng_) ShowTime();
        CIRCDUMPCALLBACK(record_.record.data(),
                         record_.continued ? record_.continuation.data() : nullptr);
    }

  private:
    void ShowTime() {
        time_t seconds = (time_t)(micros_ / 1000000);
        struct tm utc;
        gmtime_r(&seconds, &utc);
        char line[64];
        // 1500000 microseconds give 1970-01-01 00:00:01.500000 UTC; the seconds come from the
        // quotient and the six digits from the remainder.
        int n = snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%06u UTC\r\n",
                         utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                         utc.tm_sec, (unsigned)(micros_ % 1000000));
        LogAddText(MainWindow, LOG_DEFAULT_COLOUR, line, (int16_t)n);
    }

    const DumpOptions& options_;
    CaptureRecord record_;
    uint64_t micros_ = 0;
    std::unique_ptr<PcapngCaptureReader> pcapng_;
    bool reading_ = false, time_ = false;
};

} // namespace

static const CmdProgram Program = {
    "linkdump",
    Usage,
    {{"table", 0, "FILE"}, {"no-hex", 0, nullptr}, {"no-atoms", 0, nullptr}, {"time", 0, nullptr}},
    1};

int main(int argc, char** argv) {
    CmdArgs args;
    if (int status = CmdRead(argc, argv, Program, args); status != CMD_RUN) return status;
    DumpOptions options;
    options.table = CmdValue(args, "table");
    options.file = args.operands.empty() ? nullptr : args.operands[0].c_str();
    for (const char* name : {"no-hex", "no-atoms", "time"})
        if (CmdHas(args, name)) options.switches.push_back(std::string("--") + name);
    Capture capture(options);
    return DumpList("linkdump", options, capture);
}
