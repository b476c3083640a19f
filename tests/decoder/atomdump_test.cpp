// atomdump run as a program: what it prints, its options and its errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/decoder/run_tool.h"

namespace {

// Runs the atomdump program on streams written to a temporary folder and compares its exit status,
// its listing and its error text. Each test gets a fresh fixture: SetUp makes the folder, TearDown
// removes it with everything in it, and the table starts as the demo table. Hex writes hex text to
// input.txt and runs the tool on it; tests that need binary input, standard input or odd options
// call RunTool themselves. Status 0 goes with a listing or the help, 1 with a file that cannot be
// opened, and 2 with bad input or a bad command line.
class AtomDumpTool : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = TempPath("atomdump-test");
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The fixed options go in front of the caller's. The table is read from the member at the time
    // of the call, so a test can switch tables by setting it first.
    ToolRun Hex(const std::string& text, std::vector<std::string> args = {}) {
        std::string input = folder + "/input.txt";
        WriteText(input, text);
        args.insert(args.begin(), {"--table", table, "--hex", input});
        return RunTool(ATOMDUMP, args);
    }

    std::string folder;
    std::string table = DEMO_TABLE;
};

// 21 21 07 is protocol 1, atom 1 with the argument 7. A2 and C2 carry only the values 0 and 1 for
// atom 2, and 02 09 02 12 34 goes to protocol 2, where 63 then stays. 21 23 05 returns to protocol
// 1, and E0 is stepped over without a line.
const std::string FirstExample = "21 21 07 A2 C2 02 09 02 12 34 63 21 23 05 E0";
const std::vector<std::string> FirstLines = {"demo_begin <7>",
                                             "  demo_flag <no>",
                                             "  demo_flag <yes>",
                                             "* UNKNOWN prot/atom/datalen: 2, 9, 2",
                                             "* UNKNOWN prot/atom/datalen: 2, 3, 0",
                                             "demo_end <5>",
                                             ""};
// The empty line in the middle ends the nested stream 21 21 07; the flag behind it belongs to the
// outer stream again and stands at its level.
const std::vector<std::string> SecondLines = {"demo_group ", "  demo_begin <7>", "",
                                              "demo_flag <no>", ""};

TEST_F(AtomDumpTool, ListsTheWorkedExamplesOneStreamALine) {
    // The comment line, the empty line and the line of blanks must not count as streams, since
    // each would add an empty line to the output. The carriage return is passed over too.
    ToolRun run = Hex("# the two worked examples\n" + FirstExample +
                      "\r\n\n   \n010403212107A2  # no blanks\n");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = FirstLines;
    lines.insert(lines.end(), SecondLines.begin(), SecondLines.end());
    EXPECT_EQ(run.out, Joined(lines));
    EXPECT_EQ(run.err, "");
}

TEST_F(AtomDumpTool, ReadsOneBinaryStreamFromStandardInputOrAFile) {
    std::string input = folder + "/stream.bin";
    WriteFile(input, {0x21, 0x21, 0x07, 0xA2, 0xC2, 0x02, 0x09, 0x02, 0x12, 0x34, 0x63, 0x21, 0x23,
                      0x05, 0xE0});
    // The third argument of RunTool is the file given as standard input; the run after it names
    // the same file and uses the --table=FILE spelling.
    ToolRun piped = RunTool(ATOMDUMP, {"--table", table}, input);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, Joined(FirstLines));
    ToolRun named = RunTool(ATOMDUMP, {"--table=" + table, input});
    EXPECT_EQ(named.out, Joined(FirstLines));

    // An empty input is an empty stream: its listing is the empty line alone.
    std::string empty = folder + "/empty.bin";
    WriteFile(empty, {});
    EXPECT_EQ(RunTool(ATOMDUMP, {"--table", table, empty}).out, "\n");
}

TEST_F(AtomDumpTool, FindsATOMSBINAsVexloDoes) {
    std::filesystem::copy_file(DEMO_TABLE, folder + "/ATOMS.BIN");
    std::string input = folder + "/input.txt";
    WriteText(input, FirstExample + "\n");
    // Without --table the tool has to find ATOMS.BIN by itself. The last argument is the folder it
    // runs in, which is why input.txt needs no path.
    ToolRun run = RunTool(ATOMDUMP, {"--hex", "input.txt"}, "", folder);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Joined(FirstLines));
}

// As `xxd -r` does: what came before the malformed line stays listed, nothing after it is.
TEST_F(AtomDumpTool, AMalformedLineIsNamedAndEndsTheListingThere) {
    const char* bad[] = {"21 2", "21 zz", "2 1 07", "21 21 0x07", "%"};
    for (const char* line : bad) {
        ToolRun run = Hex(FirstExample + "\n\n" + line + "\n" + FirstExample + "\n");
        EXPECT_EQ(run.status, 2) << line;
        EXPECT_EQ(run.out, Joined(FirstLines)) << line;
        EXPECT_NE(run.err.find("input.txt:3:"), std::string::npos) << line << ": " << run.err;
    }
}

TEST_F(AtomDumpTool, RefusesWhatItCannotList) {
    // A stream longer than the decoder's signed 16-bit length.
    std::string big = folder + "/big.bin";
    WriteFile(big, std::vector<BYTE>(32768, 0xE0));
    ToolRun run = RunTool(ATOMDUMP, {"--table", table, big});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");

    run = RunTool(ATOMDUMP, {"--table", folder + "/missing.bin", big});
    EXPECT_EQ(run.status, 1) << "without a table nothing is listed, nor the input read";
    WriteFile(big, {0x63});
    run = RunTool(ATOMDUMP, {"--table", folder + "/missing.bin", big});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("missing.bin"), std::string::npos) << run.err;

    run = RunTool(ATOMDUMP, {"--table", table, folder + "/nothing-here"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(RunTool(ATOMDUMP, {"--bogus"}).status, 2);
    EXPECT_EQ(RunTool(ATOMDUMP, {"--table"}).status, 2);
    EXPECT_EQ(RunTool(ATOMDUMP, {"a", "b"}).status, 2);
}

TEST_F(AtomDumpTool, HelpSaysHowToCallIt) {
    ToolRun run = RunTool(ATOMDUMP, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: atomdump [--table FILE] [--hex] [FILE]\n", 0), 0u) << run.out;
}

TEST_F(AtomDumpTool, LettersThatTheLogActsOnComeOutEscaped) {
    // Dbg_Print_Regs (protocol 4, atom 3) lists letters: C9 00 C6 gave two lines and a beep.
    table = SHIPPED_TABLE;
    // The letter is 'A' plus the byte, cut to eight bits: 41 + C9 gives 0A, a line feed, and 41 +
    // C6 gives 07, the bell. In the second stream BF gives the zero byte and C8 a tab, which comes
    // out as it is.
    ToolRun run = Hex("04 03 03 C9 00 C6\n04 03 02 BF C8\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              Joined({"dbg_print_regs <\\n, A, \\007>", "", "dbg_print_regs <\\000, \t>", ""}));
}

TEST_F(AtomDumpTool, OutputBeyondTheLogsLineLimitComesOutWhole) {
    // One stream of 63 lines per 64 bytes, over 32000 lines in one decoder call: the log
    // reaches its limit twice while the stream is listed.
    std::vector<BYTE> stream;
    std::vector<std::string> expected;
    // 511 groups fit, 32704 bytes, and give 511 * 63 = 32193 lines plus the empty one at the end.
    for (int group = 0; stream.size() + 64 <= 32767; group++) {
        // Runs from 4 to 31, clear of the demo protocols 1 and 3 so that each atom is unknown, and
        // within the five bits of the first byte.
        int protocol = 4 + group % 28;
        int atom = group % 32;
        stream.push_back((BYTE)(0x40 | protocol));
        // The upper three bits of this byte are the value, here 1, which is listed as one byte of
        // data.
        stream.push_back((BYTE)(0x20 | atom));
        expected.push_back("* UNKNOWN prot/atom/datalen: " + std::to_string(protocol) + ", " +
                           std::to_string(atom) + ", 1");
        for (int a = 0; a < 62; a++) {
            stream.push_back((BYTE)(0x60 | (a % 32)));
            expected.push_back("* UNKNOWN prot/atom/datalen: " + std::to_string(protocol) + ", " +
                               std::to_string(a % 32) + ", 0");
        }
    }
    expected.push_back("");
    ASSERT_GT(expected.size(), 2u * 16000);
    std::string input = folder + "/long.bin";
    WriteFile(input, stream);
    ToolRun run = RunTool(ATOMDUMP, {"--table", table, input});
    EXPECT_EQ(run.status, 0) << run.err;
    // Compared as a bool, so a failure prints one short message and not two listings of over 32000
    // lines.
    EXPECT_TRUE(run.out == Joined(expected)) << "the output differs";

    // Streams one after another, the limit reached between and inside them.
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; i < 40; i++) {
        // Every second stream ends in a step-over byte, which must not add a line.
        text += "21 21 07 A2 C2 21 23 05" + std::string(i % 2 ? " E0" : "");
        lines.insert(lines.end(),
                     {"demo_begin <7>", "  demo_flag <no>", "  demo_flag <yes>", "demo_end <5>"});
        // These flags come after demo_end and so have no indentation. With the four lines before
        // them and the empty line, a stream has 405 lines and all 40 have 16200.
        for (int k = 0; k < 400; k++) {
            text += " A2";
            lines.push_back("demo_flag <no>");
        }
        text += "\n";
        lines.push_back("");
    }
    ToolRun many = Hex(text);
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_TRUE(many.out == Joined(lines)) << "the output differs";
}

} // namespace
