// The tools' failures, each through the built program: every one is reported as it is, with
// its reason and its exit status, no input is read past what can be used, and nothing is left
// behind however a tool ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/decoder/run_tool.h"
#include "tools/dumpcommon/input.h"
#include "tools/toolio/toolio.h"

namespace fs = std::filesystem;

namespace {

class ToolFailures : public ::testing::Test {
  protected:
    // With SIGPIPE ignored, a write to a pipe without a reader returns -1 instead of ending the
    // test program; the feeder thread of the pipe test leaves its loop that way.
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN); // a closed pipe is something these tests make on purpose
        folder = TempPath("tool-failures");
        tmp = folder + "/tmp";
        fs::create_directories(tmp);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string Text(const std::string& name, const std::string& text) {
        WriteText(folder + "/" + name, text);
        return folder + "/" + name;
    }

    // A capture of `packets` data packets of 1000 payload bytes: a listing of megabytes.
    std::string BigCapture(int packets) {
        std::string line = "IN 00 1234 03F0 01 02 20 7878";
        for (int k = 0; k < 998; k++)
            line += "5A";
        line += "0D\n";
        std::string text;
        for (int i = 0; i < packets; i++)
            text += line;
        return Text("big.txt", text);
    }

    // Starts a tool whose standard output is a pipe; `reader` gets the pipe's other end.
    pid_t StartPiped(const std::vector<std::string>& args, int& reader) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        pid_t child = fork();
        if (child == 0) {
            PrepareToolProcess(tmp);
            int in = open("/dev/null", O_RDONLY);
            int err = open((folder + "/piped.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(ends[1], 1);
            dup2(err, 2);
            // A read end left open in the child would count as a reader, and the tool's writes
            // would not fail after the test closes its own end.
            close(ends[0]);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached when execv fails. _exit skips the exit handlers and buffers that fork copied
            // from the test program.
            _exit(127);
        }
        // The parent must give up the write end, or a read from `reader` would never see the end
        // of the output.
        close(ends[1]);
        reader = ends[0];
        return child;
    }

    std::string folder, tmp;
};

struct Call {
    std::vector<std::string> args;
    const char* says; // in the message on standard error
};

// A folder can be opened for reading and gives its error at the first read, while a missing file
// already fails to open. Both must end with status 1 and the path in front of the reason.
TEST_F(ToolFailures, AnInputThatCannotBeReadIsNamedWithItsReason) {
    std::string dir = folder + "/a-folder";
    fs::create_directories(dir);
    std::string missing = folder + "/missing";
    const Call calls[] = {
        {{ATOMDUMP, dir}, "Is a directory"},
        {{ATOMDUMP, "--hex", dir}, "Is a directory"},
        {{LINKDUMP, dir}, "Is a directory"},
        {{ATOMASM, dir}, "Is a directory"},
        {{ATOMTAB, "compile", dir, folder + "/x.bin"}, "Is a directory"},
        {{ATOMTAB, "header", dir, folder + "/x.h"}, "Is a directory"},
        {{ATOMTAB, "list", dir}, "Is a directory"},
        {{ATOMDUMP, missing}, "No such file or directory"},
        {{LINKDUMP, missing}, "No such file or directory"},
        {{ATOMTAB, "list", missing}, "No such file or directory"},
    };
    for (const Call& c : calls) {
        std::vector<std::string> args(c.args.begin() + 1, c.args.end());
        ToolRun run = RunTool(c.args[0], args, "", "", "", tmp);
        // The message must name the input. That is the last argument, except in the compile and
        // header calls, which end with the output file; there args[2] is the input.
        std::string named = c.args.back() == folder + "/x.bin" || c.args.back() == folder + "/x.h"
                                ? c.args[2]
                                : c.args.back();
        EXPECT_EQ(run.status, 1) << c.args[0] << " " << named << ": " << run.err;
        EXPECT_NE(run.err.find(named + ": " + c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.args[0];
        EXPECT_FALSE(fs::exists(folder + "/x.bin")) << "nothing compiled from a folder";
    }
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(ToolFailures, ATableThatCannotBeUsedIsNamedWithItsReason) {
    std::string dir = folder + "/a-folder";
    fs::create_directories(dir);
    std::string streams = Text("streams.hex", "21 23 05 E0\n");
    std::string capture =
        Text("capture.txt", "IN 00 1234 000C 10 11 20 6174 0000 0102 414243 0D\n");
    std::string unsound = Text("unsound.bin", "not a table at all");
    const Call tables[] = {{{folder + "/nosuch.BIN"}, "No such file or directory"},
                           {{dir}, "Is a directory"},
                           {{unsound}, "not a sound atom table"}};
    for (const Call& table : tables) {
        for (const std::vector<std::string>& call : std::vector<std::vector<std::string>>{
                 {ATOMDUMP, "--hex", streams}, {LINKDUMP, capture}}) {
            std::vector<std::string> args = {"--table", table.args[0]};
            args.insert(args.end(), call.begin() + 1, call.end());
            ToolRun run = RunTool(call[0], args, "", "", "", tmp);
            EXPECT_EQ(run.status, 1) << call[0] << ": " << run.err;
            EXPECT_NE(
                run.err.find("cannot load the atom table " + table.args[0] + ": " + table.says),
                std::string::npos)
                << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
}

TEST_F(ToolFailures, AReadErrorOnStandardInputIsAFailureNotAnEmptyInput) {
    // Standard input is the root folder: it opens, and every read of it fails.
    const std::vector<std::string> calls[] = {
        {ATOMDUMP}, {ATOMDUMP, "--hex"}, {LINKDUMP}, {ATOMASM}};
    for (const std::vector<std::string>& c : calls) {
        std::vector<std::string> args(c.begin() + 1, c.end());
        if (c[0] != ATOMASM) args.insert(args.begin(), {"--table", SHIPPED_TABLE});
        ToolRun run = RunTool(c[0], args, "/", "", "", tmp);
        EXPECT_EQ(run.status, 1) << c[0] << ": " << run.err;
        EXPECT_NE(run.err.find("cannot read standard input: Is a directory"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(ToolFailures, AnEndlessInputIsRefusedAtItsLimit) {
    ToolRun run = RunTool(ATOMDUMP, {"--table", SHIPPED_TABLE, "/dev/zero"}, "", "", "", tmp);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("/dev/zero: a stream of more than 32767 bytes"), std::string::npos)
        << run.err;
    run = RunTool(ATOMDUMP, {"--table", SHIPPED_TABLE, "--hex", "/dev/zero"}, "", "", "", tmp);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("/dev/zero:1: a line of more than 1048576 bytes"), std::string::npos)
        << run.err;
    run = RunTool(LINKDUMP, {"--table", SHIPPED_TABLE, "/dev/zero"}, "", "", "", tmp);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("/dev/zero:1: a line of more than 1048576 bytes"), std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Opening a fifo for writing blocks until a reader opens it, so the feeder needs its own thread
// beside RunTool. If the tool takes 32768 bytes and the pipe holds the usual 65536 of Linux, 96
// KiB get written, well under the 1 MiB allowed.
TEST_F(ToolFailures, AStreamFromAPipeIsReadNoFurtherThanOneBytePastItsLimit) {
    std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    size_t written = 0;
    std::thread feeder([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        std::vector<char> zeros(4096, 0);
        while (written < (64u << 20)) {
            ssize_t n = write(fd, zeros.data(), zeros.size());
            if (n <= 0) break; // the tool has closed its end
            written += (size_t)n;
        }
        close(fd);
    });
    ToolRun run = RunTool(ATOMDUMP, {"--table", SHIPPED_TABLE}, fifo, "", "", tmp);
    feeder.join();
    EXPECT_EQ(run.status, 2) << run.err;
    // What it took, and what the pipe held besides: far from all that was offered.
    EXPECT_LT(written, 1u << 20);
}

TEST_F(ToolFailures, AStreamAtItsLimitIsListedAndOneByteMoreIsRefused) {
    std::string input = folder + "/stream.bin";
    WriteFile(input, std::vector<BYTE>(32767, 0xE0)); // form 7: stepped over without a line
    ToolRun run = RunTool(ATOMDUMP, {"--table", SHIPPED_TABLE, input}, "", "", "", tmp);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "\n");
    WriteFile(input, std::vector<BYTE>(32768, 0xE0));
    run = RunTool(ATOMDUMP, {"--table", SHIPPED_TABLE, input}, "", "", "", tmp);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
}

TEST_F(ToolFailures, ALineAtItsLimitIsReadAndOneByteMoreIsMalformed) {
    for (size_t length : {(size_t)DUMP_LINE_LIMIT, (size_t)DUMP_LINE_LIMIT + 1}) {
        // Five characters of `IN 00`, length - 7 spaces and two of `0D` add up to `length`, the
        // newline not counted. The two rounds differ by a single space.
        std::string line = "IN 00" + std::string(length - 7, ' ') + "0D";
        ASSERT_EQ(line.size(), length);
        std::string input = Text("long.txt", line + "\nIN 00\n");
        ToolRun run = RunTool(LINKDUMP, {"--table", SHIPPED_TABLE, input}, "", "", "", tmp);
        if (length == DUMP_LINE_LIMIT) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out, "");
        } else {
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.err.find("long.txt:1: a line of more than 1048576 bytes"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
}

// Each write to /dev/full fails with ENOSPC. A short output may wait in a buffer until the tool
// ends, so a failure in the last flush has to be noticed as well.
TEST_F(ToolFailures, AnOutputThatCannotBeWrittenIsAFailureWithItsReason) {
    std::string streams = Text("streams.txt", "21 21 07 A2\n");
    std::string capture = Text("capture.txt", "IN 00 1234 000C 10 11 20 6174 0000 0102 41 0D\n");
    std::string source = Text("source.atoms", "Dbg_Print \"Hi\"\n");
    const std::vector<std::string> calls[] = {
        {ATOMDUMP, "--help"},
        {LINKDUMP, "--help"},
        {ATOMTAB, "--help"},
        {ATOMASM, "--help"},
        {ATOMTAB, "list", SHIPPED_TABLE},
        {ATOMDUMP, "--table", SHIPPED_TABLE, "--hex", streams},
        {LINKDUMP, "--table", SHIPPED_TABLE, capture},
        {ATOMASM, "--table", SHIPPED_SOURCE, "--hex", source},
    };
    for (const std::vector<std::string>& c : calls) {
        std::vector<std::string> args(c.begin() + 1, c.end());
        ToolRun run = RunTool(c[0], args, "", "", "/dev/full", tmp);
        EXPECT_EQ(run.status, 1) << c[0] << " " << c[1];
        EXPECT_NE(run.err.find("cannot write the output: No space left on device"),
                  std::string::npos)
            << c[0] << " " << c[1] << ": " << run.err;
    }
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The listing is far larger than a pipe holds, so the tool is still writing when the reader goes.
// It must exit by itself, not die of SIGPIPE, and have cleaned up when waitpid returns: `tmp` is
// checked without AwaitTmp.
TEST_F(ToolFailures, AClosedPipeEndsTheToolQuietlyAndLeavesNothingBehind) {
    std::string big = BigCapture(2000);
    const std::vector<std::string> calls[] = {
        {LINKDUMP, "--table", SHIPPED_TABLE, big},
        {LINKDUMP, "--table", SHIPPED_TABLE, "--no-atoms", big},
    };
    for (const std::vector<std::string>& c : calls) {
        int reader;
        pid_t tool = StartPiped(c, reader);
        char head[100];
        size_t got = 0;
        while (got < sizeof head) {
            ssize_t n = read(reader, head + got, sizeof head - got);
            if (n <= 0) break;
            got += (size_t)n;
        }
        EXPECT_EQ(got, sizeof head);
        close(reader); // as `head -c 100` does
        int status = 0;
        ASSERT_EQ(waitpid(tool, &status, 0), tool);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(ReadWhole(folder + "/piped.err"), "") << "a closed pipe is no news";
        EXPECT_TRUE(fs::is_empty(tmp)) << "the private folder is gone when the tool is";
    }
}

// The children of a running process, as the system lists them; empty for none.
std::string ChildrenOf(pid_t pid) {
    return ReadWhole("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
}

TEST_F(ToolFailures, AListingIsOneProcessThatMakesNoFile) {
    std::string big = BigCapture(2000);
    int fifoIn = 0;
    std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> calls[] = {
        {LINKDUMP, "--table", SHIPPED_TABLE, big},
        {LINKDUMP, "--table", SHIPPED_TABLE, fifo}, // an input that cannot be read twice
    };
    for (const std::vector<std::string>& c : calls) {
        std::thread feeder;
        if (c.back() == fifo)
            feeder = std::thread([&] {
                fifoIn = open(fifo.c_str(), O_WRONLY);
                std::string text = ReadWhole(big);
                ToolWriteAll(fifoIn, text.data(), text.size()); // fails once the tool is gone
                close(fifoIn);
            });
        int reader;
        // Nobody reads the output until the pipe is full: the tool waits in the middle of it.
        pid_t tool = StartPiped(c, reader);
        char first;
        ASSERT_EQ(read(reader, &first, 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ChildrenOf(tool), "") << "a process beside the listing";
        EXPECT_TRUE(fs::is_empty(tmp)) << "a file in TMPDIR";
        kill(tool, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(tool, &status, 0), tool);
        close(reader);
        if (feeder.joinable()) feeder.join();
    }
}

} // namespace
