// linkdump run as a program: what it prints, its options and its errors.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/decoder/run_tool.h"

namespace {

class LinkDumpTool : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = TempPath("linkdump-test");
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    ToolRun Run(const std::string& text, std::vector<std::string> args = {}) {
        std::string input = folder + "/capture.txt";
        WriteText(input, text);
        args.insert(args.begin(), {"--table", table});
        args.push_back(input);
        return RunTool(LINKDUMP, args);
    }

    std::string folder;
    std::string table = DEMO_TABLE;
};

const std::string StreamLine = "IN 00 1234 000C 10 11 20 6174 0000 0102 414243 0D";
const std::vector<std::string> StreamLines = {
    "Circ: IN  - at (SID = 258, pktlen = 12, TX = 16, RX = 17, CRC = 3412)",
    "61 74 00 00 01 02 41 42 43 ?? ?? ?? ?? ?? ?? ?? | at....ABC???????", "", "demo_flag <yes>",
    ""};
const std::string PlainLine = "IN 00000100050708205853310D";
const std::vector<std::string> PlainLines = {
    "Circ: IN  - XS (pktlen = 5, TX = 7, RX = 8, CRC = 0100)",
    "58 53 31 ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? | XS1?????????????", ""};
const std::string NakLine = "OUT 00 ABCD 0003 05 06 25 02 0D";
const std::vector<std::string> NakLines = {
    "Circ: OUT - Type: NAK (seq error), pktlen = 3, TX = 5, RX = 6, CRC = cdab", "",
    "02 ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? | .???????????????", ""};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(LinkDumpTool, ShowsTheWorkedExamplesRecordByRecord) {
    ToolRun run = Run("# three packets\n" + StreamLine + "\n" + PlainLine + "\r\n\n" + NakLine +
                      "  # a NAK\n"
                      "KIND=2052 00 11 22\n"
                      "IN 00 1234 000C 10 | 11 20 6174 0000 0102 414243 0D\n"
                      "KIND=2051 00ABCD000305062502 | 0D\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Joined(Concat({StreamLines, PlainLines, NakLines, StreamLines, NakLines})));
    EXPECT_EQ(run.err, "");
}

TEST_F(LinkDumpTool, OptionsSwitchOffTheHexDumpAndTheAtoms) {
    EXPECT_EQ(Run(StreamLine + "\n", {"--no-hex"}).out,
              Joined({StreamLines[0], StreamLines[3], StreamLines[4]}));
    EXPECT_EQ(Run(StreamLine + "\n", {"--no-atoms"}).out,
              Joined({StreamLines[0], StreamLines[1], StreamLines[2]}));
    EXPECT_EQ(Run(StreamLine + "\n", {"--no-atoms", "--no-hex"}).out, Joined({StreamLines[0]}));
}

TEST_F(LinkDumpTool, ARecordOfNoByteAndOneFromStandardInput) {
    std::string input = folder + "/in.txt";
    WriteText(input, "IN\nOUT |\n");
    ToolRun run = RunTool(LINKDUMP, {"--table", table}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              Joined({"Circ: IN  - Type: DATA, pktlen = 0, TX = 0, RX = 0, CRC = 0000", "",
                      "Circ: OUT - Type: DATA, pktlen = 0, TX = 0, RX = 0, CRC = 0000", ""}));
}

// As `xxd -r` does: what came before the malformed line stays shown, nothing after it is.
TEST_F(LinkDumpTool, AMalformedLineIsNamedAndEndsTheListingThere) {
    const char* bad[] = {"INN 00",          "in 00",      "IN 0",     "IN zz",
                         "IN 00 | 01 | 02", "KIND=x 00",  "KIND= 00", "KIND=65536 00",
                         "KIND=-1 00",      "OUT 00 | 1", "IN|00",    "DATA 00"};
    for (const char* line : bad) {
        ToolRun run = Run(StreamLine + "\n# fine so far\n" + line + "\n" + StreamLine + "\n");
        EXPECT_EQ(run.status, 2) << line;
        EXPECT_EQ(run.out, Joined(StreamLines)) << line;
        EXPECT_NE(run.err.find("capture.txt:3:"), std::string::npos) << line << ": " << run.err;
    }
    // A piece too long for its record's count.
    ToolRun run = Run("IN " + std::string(2 * 65536, '0') + "\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
}

TEST_F(LinkDumpTool, HelpSaysHowToCallIt) {
    ToolRun run = RunTool(LINKDUMP, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(
                  "Usage: linkdump [--table FILE] [--no-hex] [--no-atoms] [--time] [FILE]\n", 0),
              0u)
        << run.out;
    EXPECT_EQ(RunTool(LINKDUMP, {"--hex"}).status, 2);
}

TEST_F(LinkDumpTool, TokenBytesThatTheLogActsOnComeOutEscaped) {
    // The empty data packet reads its end byte as the token: a CR that used to wipe the line.
    ToolRun run = Run("IN 00 0000 0003 01 02 20 0D\nIN 00 0000 0004 01 02 20 070A 0009 0D\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        run.out,
        Joined({"Circ: IN  - \\r (SID = 0, pktlen = 3, TX = 1, RX = 2, CRC = 0000)", "", "",
                "Circ: IN  - \\007\\n (SID = 9, pktlen = 4, TX = 1, RX = 2, CRC = 0000)",
                "07 0A 00 09 ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? | ....????????????", "", ""}));
}

TEST_F(LinkDumpTool, OutputBeyondTheLogsLineLimitComesOutWhole) {
    // 320 packets of 65 lines each: about 21000 lines, across the log's limit of 16000. Each
    // half alone stays below it, so the two halves' output is the whole output in order.
    std::string first, second;
    for (int i = 0; i < 320; i++) {
        char header[64];
        snprintf(header, sizeof header, "IN 00 %04X 03F0 %02X 00 20 7878", i, i % 256);
        std::string line = header;
        for (int k = 0; k < 1006; k++) {
            char byte[3];
            snprintf(byte, sizeof byte, "%02X", (i + k) % 256);
            line += byte;
        }
        line += "0D\n";
        (i < 160 ? first : second) += line;
    }
    ToolRun whole = Run(first + second);
    ToolRun one = Run(first);
    ToolRun two = Run(second);
    EXPECT_EQ(whole.status, 0) << whole.err;
    size_t lines = 0;
    for (char c : whole.out)
        lines += c == '\n';
    EXPECT_EQ(lines, 320u * 65);
    EXPECT_TRUE(whole.out == one.out + two.out) << "the output differs";
    EXPECT_EQ(whole.out.find("%-"), std::string::npos) << "a marker line";
}

// 16,000 packets of 1000 bytes: 67 MB of output, which passes through the capture file.
std::string LongCapture() {
    std::string text;
    for (int i = 0; i < 16000; i++) {
        char header[64];
        snprintf(header, sizeof header, "IN 00 %04X 03F0 %02X 00 21 ", i, i % 256);
        text += header;
        for (int k = 0; k < 1006; k++) {
            static const char digits[] = "0123456789ABCDEF";
            text += digits[(i + k) >> 4 & 15];
            text += digits[(i + k) & 15];
        }
        text += "0D\n";
    }
    return text;
}

struct WatchedRun {
    int status = -1;          // the exit status, or -1 when the tool did not exit
    long long mostBytes = -1; // the most memory the tool held at once
};

// linkdump over `input` into /dev/null, under a limit on the size of files (RLIM_INFINITY for
// none).
WatchedRun RunWatched(const std::string& input, const std::string& table, rlim_t fileSize) {
    WatchedRun run;
    pid_t child = fork();
    if (child == 0) {
        PrepareToolProcess("");
        struct rlimit limit = {fileSize, fileSize};
        setrlimit(RLIMIT_FSIZE, &limit);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(LINKDUMP, LINKDUMP, "--table", table.c_str(), input.c_str(), (char*)nullptr);
        _exit(127);
    }
    if (child < 0) return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) return run;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.mostBytes = (long long)usage.ru_maxrss * 1024;
    return run;
}

// The output goes out as it is made: however long it is, the tool holds little of it.
TEST_F(LinkDumpTool, MemoryStaysSmallHoweverLongTheOutput) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory aside: peak memory tells nothing";
#endif
    std::string input = folder + "/capture.txt";
    WriteText(input, LongCapture());
    WatchedRun run = RunWatched(input, table, RLIM_INFINITY);
    EXPECT_EQ(run.status, 0);
    // The program, the input's buffer of a little over 1 MiB and the output's of 256 KiB, with
    // margin; the listing is 67 MB.
    EXPECT_LT(run.mostBytes, 24ll << 20) << run.mostBytes << " bytes";
}

TEST_F(LinkDumpTool, ALongListingGoesThroughUnderALimitOnTheSizeOfFiles) {
    std::string input = folder + "/capture.txt";
    WriteText(input, LongCapture());
    // No file is written on the way: a limit far below the output's length changes nothing.
    EXPECT_EQ(RunWatched(input, table, 1u << 20).status, 0);
}

} // namespace
