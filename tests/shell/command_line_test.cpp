// vexlo's command line: each option does what its menu item or profile key does, for that run
// only; a wrong one ends the program before it opens a window or touches the profile.
#include "vexlo_run.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace vexlotest;

namespace {

// A profile whose values can be told from the command line's: a log file named kept.log and one
// breakpoint, atom 3 of proto 0. A test that passes it sees at once whether an option replaced a
// setting for the run or leaked into what is written back.
const char* const Kept = "[Vexlo]\nlogfile=$DIR/kept.log\nBreakProto0=0\nBreakAtom0=3\n";

TEST(VexloCommandLine, OptionsSetTheRunAndTheProfileKeepsItsOwn) {
    VexloRun run("screen start.pic\n"
                 "menu 566\n"
                 "screen breakpoints.pic\n"
                 "click 4114\n"
                 "menu 569\n",
                 Kept);
    // The list is split at its comma and the names match whatever their case: reg_join selects the
    // entry shown as Reg_Join.
    run.arguments = {"--log", "$DIR/run.log", "-ts", "--break", "reg_join,Strm_End"};
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(OptionItems(result.File("start.pic")), OptionItemsChecked({565, 522, 523, 568}));
    // The command line's breakpoints in place of the profile's Strm_Label (0,3).
    std::vector<std::string> selected = PictureLines(result.File("breakpoints.pic"), "]* ");
    // An assertion that stops the test, since the two lines after it index the vector and would
    // read past its end if fewer were selected.
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_NE(selected[0].find("\"Reg_Join\""), std::string::npos);
    EXPECT_NE(selected[1].find("\"Strm_End\""), std::string::npos);
    EXPECT_NE(result.File("run.log").find("*** Cleared Atom Stats by request ***"),
              std::string::npos);
    // Asks for the file itself, not its text: the profile's log must not even be created when
    // --log names another.
    EXPECT_EQ(result.files.count("kept.log"), 0u);
    // The shut-down writes the window's place and the options, and leaves the log file and the
    // breakpoints as the profile had them.
    std::string head = "[Vexlo]\nlogfile=$DIR/kept.log\nBreakProto0=0\nBreakAtom0=3\n";
    // rfind from position 0 matches only at the very start, so the profile must still begin with
    // these four lines, unchanged and in this order.
    EXPECT_EQ(result.profile.rfind(head, 0), 0u) << result.profile;
    EXPECT_EQ(result.profile.find("run.log"), std::string::npos) << result.profile;
    // Two breakpoints were set for the run, so saving them would have added a second pair of keys,
    // numbered 1.
    EXPECT_EQ(result.profile.find("BreakAtom1"), std::string::npos) << result.profile;
}

TEST(VexloCommandLine, BreakpointsChangedInTheDialogAreThePersonsAndAreKept) {
    // The run starts with Reg_Join alone, as -b replaces the profile's Strm_Label; the pick
    // therefore adds Strm_Label. Button 4113 takes over the dialog's whole selection, the command
    // line's entry included, so both are written.
    VexloRun run("menu 566\npick 4112 \"Strm_Label\"\nclick 4113\n", Kept);
    run.arguments = {"-b", "Reg_Join"};
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    // Reg_Join (1,3) and Strm_Label (0,3), in the list's name order.
    for (const char* entry : {"BreakProto0=1\nBreakAtom0=3\n", "BreakProto1=0\nBreakAtom1=3\n"})
        EXPECT_NE(result.profile.find(entry), std::string::npos) << result.profile;
}

TEST(VexloCommandLine, AnotherProfileIsReadAndWrittenInPlaceOfWIN_INI) {
    VexloRun run("menu 522\nmenu 569\n", "");
    run.arguments = {"--profile", "other.ini"};
    run.arrange = [](const std::string& base) {
        // The unnamed stream closes at the end of this statement, so the text is in the file
        // before the function returns.
        std::ofstream(base + "/run/other.ini") << "[Vexlo]\nlogfile=other.log\n";
    };
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_FALSE(result.hasProfile);
    EXPECT_NE(result.File("other.log").find("Cleared Atom Stats"), std::string::npos);
    // The line feeds on both sides make this a whole line. One menu 522 leaves 0, so the setting
    // was on before it.
    EXPECT_NE(result.File("other.ini").find("\nHexDump=0\n"), std::string::npos)
        << result.File("other.ini");
}

TEST(VexloCommandLine, TheKessaThatStartKessaStartsUsesTheSameProfile) {
    VexloRun run("menu \"File > Start Kessa\"\n");
    run.arguments = {"--profile", "$DIR/other.ini"};
    // A stand-in client beside the program notes the profile it was given.
    run.programFiles = {{"kessa", "#!/bin/sh\necho \"$W16_PROFILE\" > \"$DIR/kessa.tmp\"\n"
                                  "mv \"$DIR/kessa.tmp\" \"$DIR/kessa-started\"\n"}};
    // The script writes under another name and then renames, so once this file exists its line is
    // complete.
    run.awaitFile = "kessa-started";
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    // The folder in front varies, so only the ending is compared: "/other.ini" and its line feed
    // are 11 characters.
    EXPECT_EQ(result.File("kessa-started").find("/other.ini\n"),
              result.File("kessa-started").size() - 11)
        << result.File("kessa-started");
    EXPECT_NE(result.File("other.ini"), "") << "vexlo's own settings went there too";
}

TEST(VexloCommandLine, AWrongOptionEndsTheRunBeforeAnythingIsTouched) {
    // The expected text also labels a failure. "--log" with nothing after it and "--log=" with an
    // empty value are different mistakes with different messages.
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"--bogus"}, "vexlo: unknown option '--bogus'\nTry 'vexlo --help'.\n"},
        {{"--log"}, "vexlo: option '--log' needs a value (FILE)\nTry 'vexlo --help'.\n"},
        {{"--break", "NoSuchAtom"},
         "vexlo: no atom named 'NoSuchAtom' in ATOMS.BIN\nTry 'vexlo --help'.\n"},
        {{"stray"}, "vexlo: unexpected argument 'stray'\nTry 'vexlo --help'.\n"},
        {{"--log="},
         "vexlo: --log needs a file name of 1 to 255 characters\nTry 'vexlo --help'.\n"},
        {{"--log", std::string(256, 'l')},
         "vexlo: --log needs a file name of 1 to 255 characters\nTry 'vexlo --help'.\n"},
    };
    // The checks inside are EXPECTs, so one failing case doesn't keep the later ones from running.
    for (const Case& c : cases) {
        VexloRun run("menu 569\n", "");
        run.arguments = c.arguments;
        VexloResult result = RunVexlo(run);
        EXPECT_EQ(result.status, 2) << c.says;
        EXPECT_EQ(result.errors, c.says);
        EXPECT_FALSE(result.hasProfile) << c.says;
        EXPECT_TRUE(result.events.empty()) << c.says;
    }
}

TEST(VexloCommandLine, ALogFileNameAtItsLimitIsTaken) {
    VexloRun run("menu 569\n", "");
    // The longest name accepted, one character short of the 256 refused above. It has no folder in
    // front, so all 255 characters are the file's own name.
    run.arguments = {"--log", std::string(255, 'l')};
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.File(std::string(255, 'l')).find("Cleared Atom Stats"), std::string::npos);
}

TEST(VexloCommandLine, SixteenBreakpointsAreTakenAndASeventeenthIsRefused) {
    // Fifteen in one list and the sixteenth on its own.
    VexloRun run("menu 566\nscreen breakpoints.pic\nclick 4114\n", Kept);
    run.arguments = {"-b",
                     "Strm_End,Strm_Run_Nested,Strm_Label,Strm_Jump,Strm_Jump_If,Strm_Wait,"
                     "Strm_Exit,Strm_Begin,Strm_Done,Reg_Set_Number,Reg_Set_Text,Reg_Set_Data,"
                     "Reg_Join,Reg_Clear,Reg_Set_Value",
                     "-b", "Reg_Add"};
    VexloResult taken = RunVexlo(run);
    EXPECT_EQ(taken.status, 0) << taken.errors;
    EXPECT_EQ(PictureLines(taken.File("breakpoints.pic"), "]* ").size(), 16u);
    // The same run with one more name, so the seventeenth breakpoint is all that differs. The
    // limit counts names over all -b options together: 15 + 1 passes, 15 + 1 + 1 does not.
    run.arguments.insert(run.arguments.end(), {"-b", "Reg_Compare"});
    VexloResult refused = RunVexlo(run);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.errors, "vexlo: more than 16 breakpoints\nTry 'vexlo --help'.\n");
}

} // namespace
