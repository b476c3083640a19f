// The menu commands, each chosen from a script in a whole run.
#include "vexlo_run.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vexlotest;

namespace {

std::string Line(const std::string& text) {
    return text + "\r\n";
}

// ---- The seven toggles: twice gives back the flag and its mark.

class Toggle : public ::testing::TestWithParam<int> {};

TEST_P(Toggle, TwiceRestoresFlagAndCheckMark) {
    int command = GetParam();
    std::string menu = "menu " + std::to_string(command) + "\n";
    VexloResult result =
        RunVexlo(VexloRun(menu + "screen once.pic\n" + menu + "screen twice.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    // Hex Dump and Decompile Atoms start on (the profile's default), the others off. The mark is
    // made from the flag word after the flip: unmarked means the word is 0 again.
    std::vector<int> atStart = {522, 523};
    std::vector<int> once = atStart;
    auto at = std::find(once.begin(), once.end(), command);
    if (at != once.end())
        once.erase(at);
    else
        once.push_back(command);
    EXPECT_EQ(OptionItems(result.File("once.pic")), OptionItemsChecked(once));
    EXPECT_EQ(OptionItems(result.File("twice.pic")), OptionItemsChecked(atStart));
    // The two kept options go back to the profile as they were.
    EXPECT_NE(result.profile.find("HexDump=1\nAtomDump=1\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Options, Toggle, ::testing::Values(565, 516, 518, 521, 522, 523, 568),
                         [](const auto& info) { return std::to_string(info.param); });

// ---- Commands that write the log: the log file and the dialogs they bring.

struct LogCase {
    const char* name;
    std::string profile;
    std::string script;                   // its last picture goes to end.pic
    std::string log;                      // vexlo.log after the run
    std::vector<std::string> events;      // every event line of the run
    std::vector<std::string> lineColours; // the picture's colours, row by row
};

// Cases show by name in test listings.
void PrintTo(const LogCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const Red = "0-105 #FF0000 on #FFFFFF";
const char* const Black = "0-105 #000000 on #FFFFFF";
const std::string Marker = Line(MarkerLine);
const std::string Cleared = Line("*** Cleared Atom Stats by request ***");

const LogCase LogCases[] = {
    {"PrintAtomStatsAddsNothingClearAddsItsRedLine",
     LogToFolder,
     "menu 570\nmenu 569\nmenu 570\nscreen end.pic\n",
     Marker + Cleared,
     {},
     {Red, Red, Black}},
    {"CircularDumpOfAnEmptyCaptureAddsOnlyItsStartingLine",
     LogToFolder,
     "menu 524\nscreen end.pic\n",
     Marker + Line("*** Starting circular dump ***"),
     {},
     {Red, Black, Black}},
    // The first Save asks for the file; New, with nothing unsaved then, asks nothing, clears the
    // log and starts it again with a marker, which the shut-down saves to the file chosen.
    {"NewWithNothingUnsavedClearsWithoutADialog",
     "",
     "menu 569\nmenu 548\nsave $DIR/vexlo.log\nmenu 560\nscreen end.pic\n",
     Marker + Cleared + Marker,
     {"save \"Vexlo Save Buffer\" \"*.log\" -> \"$DIR/vexlo.log\""},
     {Red, Black}},
    {"SaveAsWithNothingUnsavedDoesNothing",
     LogToFolder,
     "menu 548\nmenu 550\nsave $DIR/other.log\nscreen end.pic\n",
     Marker,
     {},
     {Red, Black}},
    // Exit ends the program through the shut-down: the log is saved and later lines never run.
    {"ExitEndsTheProgramThroughTheShutDown",
     LogToFolder,
     "screen end.pic\nmenu 552\nmenu 569\n",
     Marker,
     {},
     {Red, Black}},
};

class LogCommand : public ::testing::TestWithParam<LogCase> {};

std::vector<std::string> Colours(const std::string& picture) {
    std::vector<std::string> colours;
    std::string block = PictureBlock(picture, "  colours");
    for (const std::string& line : PictureLines(block, "|"))
        colours.push_back(line.substr(line.find('|') + 2));
    return colours;
}

TEST_P(LogCommand, WritesTheLogAsExpected) {
    const LogCase& c = GetParam();
    VexloResult result = RunVexlo(VexloRun(c.script, c.profile));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.File("vexlo.log"), c.log);
    EXPECT_EQ(result.events, c.events);
    EXPECT_EQ(Colours(result.File("end.pic")), c.lineColours);
    EXPECT_EQ(result.files.count("other.log"), 0u);
    // Every run, Exit's too, ends with the shut-down's profile.
    EXPECT_NE(result.profile.find("Top=40\nLeft=40\nRight=680\nBottom=520\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Commands, LogCommand, ::testing::ValuesIn(LogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Breakpoints and the client program.

TEST(MenuCommand, ClearAllBreakpointsEmptiesTheTableAndSaysSo) {
    VexloRun run("menu 567\n", std::string(LogToFolder) +
                                   "BreakProto0=1\nBreakAtom0=3\nBreakProto9=0\nBreakAtom9=3\n");
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.events, (std::vector<std::string>{
                                 "messagebox \"Atom Breakpoint\" \"All breakpoints have been "
                                 "cleared.\" -> 1"}));
    // The emptied entries stand where they were, the rest follow in the shut-down's order.
    std::string expected = std::string(LogToFolder) + "BreakProto0=0\nBreakAtom0=0\n" +
                           "BreakProto9=0\nBreakAtom9=0\n" +
                           "Top=40\nLeft=40\nRight=680\nBottom=520\nHexDump=1\nAtomDump=1\n";
    for (int i = 1; i < 16; i++) {
        if (i == 9) continue;
        expected += "BreakProto" + std::to_string(i) + "=0\nBreakAtom" + std::to_string(i) + "=0\n";
    }
    EXPECT_EQ(result.profile, expected);
}

TEST(MenuCommand, StartKessaWithoutTheProgramChangesNothing) {
    VexloRun run("menu 564\nmenu 569\n");
    // A program folder of its own, without the client that the build puts beside vexlo.
    run.programFiles = {{"readme", "#!/bin/sh\n"}};
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.File("vexlo.log"), Marker + Cleared);
    EXPECT_TRUE(result.events.empty());
}

TEST(MenuCommand, StartKessaRunsTheClientShown) {
    VexloRun run("menu 564\n");
    // A stand-in client beside the program notes how it was started.
    run.programFiles = {{"kessa",
                         "#!/bin/sh\necho \"show=$W16_SHOW args=$#\" > \"$DIR/kessa.tmp\"\n"
                         "mv \"$DIR/kessa.tmp\" \"$DIR/kessa-started\"\n"}};
    run.awaitFile = "kessa-started";
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.File("kessa-started"), "show=5 args=0\n");
}

} // namespace
