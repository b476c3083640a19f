// atomasm run as a program: its outputs, exit codes and messages.
#include "tools/atomasm/assembler.h"

#include "keldra/encoding.h"

#include "tool_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Starts the real program through the shell, so the tests check what a user gets: the exit code,
// standard output and standard error.
class Program : public ToolFolder {
  protected:
    // Runs atomasm with the arguments on a source file; result: the exit code.
    int Run(const std::string& source, const std::string& arguments) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the program reads it.
        std::ofstream(folder / "in.atoms", std::ios::binary) << source;
        std::string command = std::string(ATOMASM_PROGRAM) + " " + arguments + " " +
                              (folder / "in.atoms").string() + " >" + (folder / "out").string() +
                              " 2>" + (folder / "err").string();
        int status = std::system(command.c_str());
        out = ReadFile(folder / "out");
        err = ReadFile(folder / "err");
        // A program ended by a signal has no exit code; -1 matches none of the codes expected
        // below.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out, err;
};

std::string Fingerprint(const std::string& bytes) {
    char text[9];
    std::snprintf(
        text, sizeof text, "%08X",
        keldra::StreamFingerprint(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return text;
}

TEST_F(Program, WritesTheStreamAsBytesOrHex) {
    const std::string table = std::string("--table ") + SHIPPED_SOURCE;
    ASSERT_EQ(Run("Dbg_Print \"Hi\"\nStrm_Exit\n", table), 0) << err;
    EXPECT_EQ(out, std::string("\x24\x40Hi\x20\x07", 6));
    EXPECT_TRUE(err.empty());
    ASSERT_EQ(Run("Dbg_Print \"Hi\"\n", table + " --hex"), 0);
    EXPECT_EQ(out, "24 40 48 69\n");
    // Without --table the bytes must come out the same, and -o leaves standard output empty.
    ASSERT_EQ(Run("Dbg_Print \"Hi\"\n", "--hex -o " + (folder / "file").string()), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ReadFile(folder / "file"), "24 40 48 69\n");
}

TEST_F(Program, WritesPacketsAsScenarioLines) {
    const std::string source = "stream at 1 {\n  Strm_Exit\n}\non tr data XS 01\n";
    ASSERT_EQ(Run(source, ""), 0) << err;
    EXPECT_EQ(out, "SEND 61 74 00 00 00 01 20 07\nON tr 58 53 01\n");
    ASSERT_EQ(Run(source, "--hex"), 0) << err;
    EXPECT_EQ(out, "# SEND at 1\n20 07\n"); // the atom streams only
}

TEST_F(Program, LinesEndTheScenarioWithItsLineTable) {
    const std::string source = "stream at 1 {\n"
                               "  Dbg_Print \"a\"\n"
                               "\n"
                               "  Strm_Exit\n"
                               "}\n";
    ASSERT_EQ(Run(source, "--lines"), 0) << err;
    std::string where = fs::canonical(folder / "in.atoms").string();
    EXPECT_EQ(out, "SEND 61 74 00 00 00 01 24 20 61 20 07\n"
                   "# atomasm line table 1\n"
                   "#% source " +
                       Fingerprint(source) + " " + where +
                       "\n"
                       "#% stream " +
                       Fingerprint("\x24\x20\x61\x20\x07") +
                       " 1 at\n"
                       "#% atom 0 2 0\n"
                       "#% atom 3 4 0\n");
    // A table needs a scenario to stand in, and a source file to name.
    EXPECT_EQ(Run("Strm_Exit\n", "--lines"), 2);
    EXPECT_NE(err.find("a bare stream has no scenario"), std::string::npos) << err;
    EXPECT_EQ(Run(source, "--lines --hex"), 2);
    EXPECT_NE(err.find("--lines needs the source as a FILE"), std::string::npos) << err;
}

TEST_F(Program, AFaultyLineIsNamedAndNothingIsWritten) {
    fs::path target = folder / "never";
    EXPECT_EQ(Run("Dbg_Print \"a\"\nDbg_Print 5\n", "-o " + target.string()), 2);
    EXPECT_EQ(err, "atomasm: " + (folder / "in.atoms").string() + ":2: expected a quoted text\n");
    EXPECT_FALSE(fs::exists(target));
}

// Exit code 1 stands for a file that cannot be read, 2 for a wrong option or, as above, a faulty
// source.
TEST_F(Program, AMissingTableOrInputIsAFileError) {
    EXPECT_EQ(Run("Strm_Exit\n", "--table " + (folder / "none.tab").string()), 1);
    EXPECT_NE(err.find("cannot read"), std::string::npos);
    EXPECT_EQ(Run("", "--bogus"), 2);
}

} // namespace
