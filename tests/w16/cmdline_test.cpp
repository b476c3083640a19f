// The command line every program reads: --help, --version, the forms of options and values,
// and the faults, each told in one line and the hint, with status 2.
#include "w16/cmdline/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The options every test below is read against, save where a copy changes the operand limit. A
// third member that is not null names the value an option takes, so log needs one, while trace and
// step are plain flags. The last member, 1, lets one operand through: {"a", "b"} is refused at
// 'b'.
const CmdProgram Program = {"prog",
                            "usage: prog [--log FILE] [-t] [FILE]\n",
                            {{"log", 'l', "FILE"}, {"trace", 't', nullptr}, {"step", 's', nullptr}},
                            1};

struct Outcome {
    int status;
    CmdArgs args;
    std::string out, err;
};

// Runs CmdRead as main would, with the started path put in front of the words. The words come by
// value because argv needs characters that may be written to.
Outcome Read(std::vector<std::string> words, const CmdProgram& program = Program) {
    std::vector<char*> argv;
    words.insert(words.begin(), "/usr/bin/prog");
    // The pointers are taken after the insert, since inserting moves the strings and would leave
    // earlier pointers dangling.
    for (std::string& w : words)
        argv.push_back(w.data());
    // The closing null is not counted: {"a"} gives a count of 2 and three pointers.
    argv.push_back(nullptr);
    Outcome run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.status = CmdRead((int)words.size(), argv.data(), program, run.args);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputAndEndTheRun) {
    // The last word is a group: -t is read as a flag first, and -h in the same word still ends the
    // run with the help.
    for (const char* word : {"--help", "-h", "-th"}) {
        Outcome run = Read({word});
        EXPECT_EQ(run.status, CMD_EXIT_OK) << word;
        EXPECT_EQ(run.out, Program.usage) << word;
        EXPECT_EQ(run.err, "") << word;
    }
    Outcome run = Read({"--version"});
    EXPECT_EQ(run.status, CMD_EXIT_OK);
    EXPECT_EQ(run.out, std::string("prog ") + CmdVersion() + "\n");
    // The name the program gives, not the path it was started by.
    EXPECT_EQ(run.out.find("/usr/bin"), std::string::npos);
    // The line compared above would also match with an empty version, as both sides take it from
    // CmdVersion.
    EXPECT_STRNE(CmdVersion(), "");
}

TEST(CommandLine, FaultsAreOneLineAndTheHintWithStatusTwo) {
    struct Case {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-tx"}, "unknown option '-x'"},
        {{"--log"}, "option '--log' needs a value (FILE)"},
        {{"-l"}, "option '-l' needs a value (FILE)"},
        {{"--trace=1"}, "option '--trace' takes no value"},
        {{"a", "b"}, "unexpected argument 'b'"},
        // --help after a fault is not reached: the fault is told first.
        {{"--bogus", "--help"}, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        Outcome run = Read(c.words);
        EXPECT_EQ(run.status, CMD_EXIT_USAGE) << c.line;
        // The whole text is compared, so a second fault or a missing hint fails too. In "-tx" the
        // flag t is accepted and x alone is named.
        EXPECT_EQ(run.err, "prog: " + c.line + "\nTry 'prog --help'.\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(CommandLine, ValuesInEveryFormAndOperands) {
    // A value may be the rest of its word or the next word: "-tsl" sets two flags, then l takes
    // "a.log". A lone "-" is an operand, and "--" turns what follows into operands.
    struct Case {
        std::vector<std::string> words;
        std::string log;
        bool trace, step;
        std::vector<std::string> operands;
    } cases[] = {
        {{"--log", "a.log"}, "a.log", false, false, {}},
        {{"--log=a.log"}, "a.log", false, false, {}},
        {{"--log="}, "", false, false, {}},
        {{"-l", "a.log"}, "a.log", false, false, {}},
        {{"-la.log"}, "a.log", false, false, {}},
        {{"-tsl", "a.log"}, "a.log", true, true, {}},
        {{"-ts"}, "", true, true, {}},
        {{"in", "--trace"}, "", true, false, {"in"}},
        {{"-"}, "", false, false, {"-"}},
        {{"--", "--trace"}, "", false, false, {"--trace"}},
        // A value that looks like an option is the value.
        {{"--log", "--trace"}, "--trace", false, false, {}},
        // The last of a repeated option counts.
        {{"-l", "a", "--log", "b"}, "b", false, false, {}},
    };
    for (const Case& c : cases) {
        Outcome run = Read(c.words);
        ASSERT_EQ(run.status, CMD_RUN) << c.words[0] << ": " << run.err;
        const char* log = CmdValue(run.args, "log");
        // An option not given has a null value, compared here as an empty string; the next check
        // holds CmdValue and CmdHas to the same answer.
        EXPECT_EQ(log ? std::string(log) : std::string(), c.log) << c.words[0];
        EXPECT_EQ(log != nullptr, CmdHas(run.args, "log"));
        EXPECT_EQ(CmdHas(run.args, "trace"), c.trace) << c.words[0];
        EXPECT_EQ(CmdHas(run.args, "step"), c.step) << c.words[0];
        EXPECT_EQ(run.args.operands, c.operands) << c.words[0];
        EXPECT_EQ(run.out + run.err, "");
    }
}

// Each limit is tried on a copy of Program: 0 refuses the first operand, 2 refuses the third, and
// -1 sets no limit, so four pass.
TEST(CommandLine, OperandsAtTheirLimitFromBothSides) {
    CmdProgram none = Program, two = Program, any = Program;
    none.operands = 0;
    two.operands = 2;
    any.operands = -1;
    EXPECT_EQ(Read({}, none).status, CMD_RUN);
    EXPECT_EQ(Read({"a"}, none).status, CMD_EXIT_USAGE);
    EXPECT_EQ(Read({"a", "b"}, two).status, CMD_RUN);
    EXPECT_EQ(Read({"a", "b", "c"}, two).status, CMD_EXIT_USAGE);
    EXPECT_EQ(Read({"a", "b", "c", "d"}, any).args.operands.size(), 4u);
}

TEST(CommandLine, AFaultTheProgramFindsIsToldTheSameWay) {
    testing::internal::CaptureStderr();
    // The call gives back the usage status itself, so a program can return its result directly.
    EXPECT_EQ(CmdUsageError("prog", "no atom named 'x'"), CMD_EXIT_USAGE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "prog: no atom named 'x'\nTry 'prog --help'.\n");
}

} // namespace
