// Settings across runs: what the shut-down writes to the profile, and what the next run reads.
#include "vexlo_run.h"

#include <gtest/gtest.h>

using namespace vexlotest;

namespace {

const char* const OffTheLeft =
    "[Vexlo]\nlogfile=$DIR/vexlo.log\nTop=10\nLeft=-4\nRight=500\nBottom=300\n";

TEST(Settings, ShutDownWritesThemAndTheNextRunReadsThemBack) {
    // First run: a window partly off the left, Hex Dump switched off, two breakpoints chosen
    // (Strm_Done, the pair 0,0 that the empty entries match, deselected), and the five options
    // that are not kept switched on.
    VexloRun first("menu 522\n"
                   "menu 566\n"
                   "pick 4112 \"Strm_Done\"\n"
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
    // the two breakpoints selected in the dialog (with Strm_Done, which the empty entries match).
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
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_NE(selected[0].find("\"Reg_Join\""), std::string::npos);
    EXPECT_NE(selected[1].find("\"Strm_Done\""), std::string::npos);
    EXPECT_NE(selected[2].find("\"Strm_Label\""), std::string::npos);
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

} // namespace
