// Settings across runs: what the shut-down writes to the profile, and what the next run reads.
#include "vexlo_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace vexlotest;

namespace {

const char* const OffTheLeft =
    "[Vexlo]\nlogfile=$DIR/vexlo.log\nTop=10\nLeft=-4\nRight=500\nBottom=300\n";

TEST(Settings, ShutDownWritesThemAndTheNextRunReadsThemBack) {
    // First run: a window partly off the left, Hex Dump switched off, two breakpoints chosen,
    // and the five options that are not kept switched on.
    VexloRun first("menu 522\n"
                   "menu 566\n"
                   "pick 4112 \"Strm_Label\"\n"
                   "pick 4112 \"Reg_Join\"\n"
                   "click 4113\n"
                   "menu 565\nmenu 516\nmenu 518\nmenu 521\nmenu 568\n"
                   "screen first.pic\n",
                   OffTheLeft);
    VexloResult one = RunVexlo(first);
    ASSERT_EQ(one.status, 0) << one.errors;
    // Breakpoints in the list's name order: Reg_Join is 1,3 and Strm_Label 0,3.
    std::string stored = WrittenProfile(OffTheLeft, 0, 1, {{1, 3}, {0, 3}});
    EXPECT_EQ(one.profile, stored);
    EXPECT_EQ(OptionItems(one.File("first.pic")),
              OptionItemsChecked({565, 516, 518, 521, 523, 568}));

    // Second run from that profile: the same rectangle, Hex Dump off, the five options off again,
    // the two breakpoints selected in the dialog and nothing else (the empty entries name no
    // atom).
    VexloRun second("screen second.pic\n"
                    "menu 566\n"
                    "screen breakpoints.pic\n"
                    "click 4114\n",
                    one.profile);
    VexloResult two = RunVexlo(second);
    ASSERT_EQ(two.status, 0) << two.errors;
    std::string picture = two.File("second.pic");
    EXPECT_EQ(PictureLine(picture, "  rect "), "  rect -4,10 500,300 client 496x242");
    EXPECT_EQ(OptionItems(picture), OptionItemsChecked({523}));
    std::vector<std::string> selected = PictureLines(two.File("breakpoints.pic"), "]* ");
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_NE(selected[0].find("\"Reg_Join\""), std::string::npos);
    EXPECT_NE(selected[1].find("\"Strm_Label\""), std::string::npos);
    // Nothing changed, so the second shut-down writes the same settings.
    EXPECT_EQ(two.profile, stored);
}

// Keys of options that are never kept are not read either.
TEST(Settings, UnkeptOptionsStartOffWhateverTheProfileSays) {
    VexloRun run("screen start.pic\n", std::string(LogToFolder) +
                                           "AtomTrace=1\nAutowrap=1\nNewline=1\nCrashMode=1\n"
                                           "SingleStep=1\nHexDump=0\nAtomDump=0\n");
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(OptionItems(result.File("start.pic")), OptionItemsChecked({}));
}

// The value the profile holds for a key of [Vexlo] (the only section of these profiles), or
// "(none)".
std::string Stored(const std::string& profile, const std::string& key) {
    size_t at = profile.find("\n" + key + "=");
    if (at == std::string::npos) return "(none)";
    at += key.size() + 2;
    return profile.substr(at, profile.find('\n', at) - at);
}

// Odd option values: any non-zero value is on, kept as 1, and the menu switches it off.
TEST(Settings, AnOptionOfAnyNonZeroValueIsOnAndCanBeSwitchedOff) {
    const struct {
        const char *hexDump, *atomDump;
        int hexRead, atomRead;
    } cases[] = {{"2", "256", 1, 1}, {"-1", "0", 1, 0}, {"0", "7abc", 0, 1}, {"abc", "1", 0, 1}};
    for (const auto& c : cases) {
        std::string profile =
            std::string(LogToFolder) + "HexDump=" + c.hexDump + "\nAtomDump=" + c.atomDump + "\n";
        VexloResult kept = RunVexlo(VexloRun("", profile));
        ASSERT_EQ(kept.status, 0) << kept.errors;
        EXPECT_EQ(Stored(kept.profile, "HexDump"), std::to_string(c.hexRead)) << profile;
        EXPECT_EQ(Stored(kept.profile, "AtomDump"), std::to_string(c.atomRead)) << profile;
        // Both toggled: each goes the other way, whatever the stored number was.
        VexloResult toggled = RunVexlo(VexloRun("menu 522\nmenu 523\n", profile));
        ASSERT_EQ(toggled.status, 0) << toggled.errors;
        EXPECT_EQ(Stored(toggled.profile, "HexDump"), std::to_string(!c.hexRead)) << profile;
        EXPECT_EQ(Stored(toggled.profile, "AtomDump"), std::to_string(!c.atomRead)) << profile;
    }
}

// A rectangle that gives no window to see is not used: the system places the window, and the
// shut-down keeps that place. A good one is kept as it was, wherever it is.
TEST(Settings, ARectangleWithoutAWindowToSeeIsPlacedByTheSystem) {
    const char* const placedBySystem = "  rect 40,40 680,520 client 632x432";
    const struct {
        const char* keys;
        const char* rect;
    } cases[] = {
        {"Top=100\nLeft=100\nRight=100\nBottom=100\n", placedBySystem},
        {"Top=10\nLeft=20\n", placedBySystem},
        {"Top=10\nLeft=100\nRight=100\nBottom=300\n", placedBySystem},
        {"Top=10\nLeft=20\nRight=400\nBottom=10\n", placedBySystem},
        {"Top=10\nLeft=500\nRight=20\nBottom=300\n", placedBySystem},
        {"Top=300\nLeft=10\nRight=500\nBottom=10\n", placedBySystem},
        {"Top=10\nLeft=-32768\nRight=500\nBottom=300\n", placedBySystem},
        {"Top=10\nLeft=20\nRight=21\nBottom=11\n", "  rect 20,10 21,11 client 0x0"},
        {"Top=-30000\nLeft=-30000\nRight=-29500\nBottom=-29700\n",
         "  rect -30000,-30000 -29500,-29700 client 492x252"},
    };
    for (const auto& c : cases) {
        VexloResult result =
            RunVexlo(VexloRun("screen start.pic\n", std::string(LogToFolder) + c.keys));
        ASSERT_EQ(result.status, 0) << result.errors;
        std::string rect = PictureLine(result.File("start.pic"), "  rect ");
        EXPECT_EQ(rect, c.rect) << c.keys;
        int left, top, right, bottom;
        ASSERT_EQ(sscanf(rect.c_str(), "  rect %d,%d %d,%d", &left, &top, &right, &bottom), 4);
        EXPECT_EQ(Stored(result.profile, "Top"), std::to_string(top)) << c.keys;
        EXPECT_EQ(Stored(result.profile, "Left"), std::to_string(left)) << c.keys;
        EXPECT_EQ(Stored(result.profile, "Right"), std::to_string(right)) << c.keys;
        EXPECT_EQ(Stored(result.profile, "Bottom"), std::to_string(bottom)) << c.keys;
    }
}

// A breakpoint entry is a whole number from 0 to 65535 for each of protocol and atom; any other
// value makes it an empty entry, which names no atom and is written back as one.
TEST(Settings, ABreakpointThatIsNotTwoWholeNumbersIsEmpty) {
    const struct {
        const char *protocol, *atom;
        std::pair<int, int> read;
    } cases[] = {
        {"1", "65535", {1, 65535}},
        {"65535", "0", {65535, 0}},
        {"1", "65536", {0, 0}},
        {"1", "65537", {0, 0}},
        {"12abc", "3", {0, 0}},
        {"0", "-1", {0, 0}},
        {"1", "", {0, 0}},
        {"+1", "3", {0, 0}},
        {"0x1", "3", {0, 0}},
        {"007", "3", {7, 3}},
        {"1", "99999999999999999999999999999999999", {0, 0}},
    };
    for (const auto& c : cases) {
        std::string profile = std::string(LogToFolder) + "BreakProto2=" + c.protocol +
                              "\nBreakAtom2=" + c.atom + "\n";
        VexloResult result = RunVexlo(VexloRun("", profile));
        ASSERT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(Stored(result.profile, "BreakProto2"), std::to_string(c.read.first)) << profile;
        EXPECT_EQ(Stored(result.profile, "BreakAtom2"), std::to_string(c.read.second)) << profile;
    }
}

// On a fresh profile the breakpoint dialog selects nothing, so all 16 breakpoints can be
// chosen.
TEST(Settings, AFreshProfileLetsSixteenBreakpointsBeChosen) {
    const char* const atoms[] = {"Dbg_Print",   "Form_Add_Text", "Form_Alert", "Form_Close",
                                 "Form_Enable", "Form_Layout",   "Form_Open",  "Link_Send",
                                 "Raw_Bytes",   "Reg_Add",       "Reg_Clear",  "Reg_Join",
                                 "Strm_Begin",  "Strm_End",      "Strm_Exit",  "Strm_Jump"};
    std::string script = "menu 566\nscreen fresh.pic\n";
    for (const char* atom : atoms)
        script += std::string("pick 4112 \"") + atom + "\"\n";
    script += "click 4113\n";
    VexloResult result = RunVexlo(VexloRun(script));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(PictureLines(result.File("fresh.pic"), "]* "), std::vector<std::string>{});
    for (const std::string& event : result.events)
        EXPECT_EQ(event.find("Too many breakpoints"), std::string::npos) << event;
    EXPECT_EQ(result.profile.find("BreakProto15=0\nBreakAtom15=0\n"), std::string::npos)
        << result.profile;
    EXPECT_NE(result.profile.find("BreakProto15="), std::string::npos) << result.profile;
}

// Another program's long section, so that the shut-down's keys make the file grow past a
// limit set just above its size.
std::string LongProfile() {
    std::string text =
        std::string(LogToFolder) + "Top=10\nLeft=20\nRight=400\nBottom=300\n\n[Other]\n";
    for (int i = 0; i < 100; i++)
        text += "key" + std::to_string(i) + "=a value another program keeps\n";
    return text;
}

bool Told(const VexloResult& result) {
    int told = 0;
    for (const std::string& event : result.events)
        if (event.find("messagebox \"Vexlo\" \"The settings could not be written to WIN.INI") == 0)
            told++;
    return told == 1;
}

// On a nearly full disk (here: a file-size limit) the shut-down's keys land together or not at
// all, and the user is told once when they did not.
TEST(Settings, TheShutDownsKeysLandTogetherOrNotAtAll) {
    std::string before = LongProfile();
    VexloRun run("", before);
    run.fileSizeLimit = before.size() + 200; // the log's marker line fits, the 38 keys do not
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.profile, before) << "byte for byte";
    EXPECT_TRUE(Told(result)) << ::testing::PrintToString(result.events);
    EXPECT_NE(result.File("vexlo.log").find(MarkerLine), std::string::npos);

    run.fileSizeLimit = before.size() + 1000; // room for them all
    result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.profile.find("BreakAtom15=0\n"), std::string::npos) << result.profile;
    EXPECT_FALSE(Told(result)) << ::testing::PrintToString(result.events);
}

// A profile the program may not read is left untouched, and the user hears once that this
// run's settings are not kept.
TEST(Settings, AnUnreadableProfileIsLeftAloneAndTheUserIsTold) {
    VexloRun run("save $DIR/chosen.log\n", "[Vexlo]\nTop=1\n");
    run.ordinaryUser = true;
    run.arrange = [](const std::string& base) { chmod((base + "/config/w16/WIN.INI").c_str(), 0); };
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.profile, "[Vexlo]\nTop=1\n");
    EXPECT_TRUE(Told(result)) << ::testing::PrintToString(result.events);
}

// A WIN.INI that is a symbolic link stays one; a file with CR LF line ends keeps them, other
// programs' sections too.
TEST(Settings, TheProfileKeepsItsLinkAndItsLineEnds) {
    VexloRun linked("", "");
    linked.arrange = [](const std::string& base) {
        std::ofstream(base + "/kept.ini")
            << "[Other]\r\nkeep=me\r\n[Vexlo]\r\nlogfile=" << base << "/run/vexlo.log\r\nTop=1\r\n";
        std::filesystem::create_symlink("../../kept.ini", base + "/config/w16/WIN.INI");
    };
    VexloResult result = RunVexlo(linked);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(result.profileIsLink);
    EXPECT_EQ(result.profile.find("\r\n"), 7u) << "[Other] keeps its CR LF";
    std::string lf = result.profile;
    std::erase(lf, '\r');
    EXPECT_EQ(result.profile.size() - lf.size(),
              static_cast<size_t>(std::count(lf.begin(), lf.end(), '\n')))
        << "every line ends in CR LF: " << result.profile;
    EXPECT_NE(lf.find("[Other]\nkeep=me\n[Vexlo]\nlogfile=$DIR/vexlo.log\nTop=40\n"),
              std::string::npos)
        << lf;
    EXPECT_NE(lf.find("BreakAtom15=0\n"), std::string::npos) << lf;
}

} // namespace
