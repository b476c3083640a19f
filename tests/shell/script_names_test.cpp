// A script of vexlo by names (menu items by their text path, controls by caption, a list by its
// dialog's template name) does what the same script by numbers does.
#include "vexlo_run.h"

#include <gtest/gtest.h>

using namespace vexlotest;

namespace {

TEST(ScriptNames, AScriptByNamesDoesWhatTheScriptByNumbersDoes) {
    const char* byNumbers = "menu 522\nmenu 566\npick 4112 \"Strm_Label\"\npick 4112 \"Reg_Join\"\n"
                            "click 4113\nmenu 565\nmenu 568\nmenu 569\nmenu 524\n"
                            "screen main.pic\n";
    const char* byNames = "menu \"CircDump > Hex Dump\"\n"
                          "menu \"Single Step > Breakpoints...\"\n"
                          "pick \"SetBreakpoint\" \"Strm_Label\"\n"
                          "pick \"Set Breakpoint\" \"Reg_Join\"\n"
                          "click \"OK\"\n"
                          "menu \"Options > Atom Trace\"\n"
                          "menu \"single step > single step\"\n"
                          "menu \"Options > Clear Atom Stats\"\n"
                          "menu \"CircDump > Circular Dump\"\n"
                          "screen main.pic\n";
    VexloResult numbers = RunVexlo(VexloRun(byNumbers));
    ASSERT_EQ(numbers.status, 0) << numbers.errors;
    VexloResult names = RunVexlo(VexloRun(byNames));
    ASSERT_EQ(names.status, 0) << names.errors;
    EXPECT_EQ(names.File("main.pic"), numbers.File("main.pic"));
    EXPECT_EQ(names.File("vexlo.log"), numbers.File("vexlo.log"));
    EXPECT_EQ(names.profile, numbers.profile);
    EXPECT_EQ(names.events, numbers.events);
    EXPECT_NE(numbers.profile.find("HexDump=0"), std::string::npos) << numbers.profile;
}

TEST(ScriptNames, AFailingActionEndsVexlosRunWithANonZeroStatus) {
    VexloResult result = RunVexlo(VexloRun("menu \"Options > Nothing\"\nmenu 569\n"));
    EXPECT_EQ(result.status, 5);
    EXPECT_NE(result.errors.find("script line 1: the menu has no item \"Options > Nothing\""),
              std::string::npos)
        << result.errors;
    // The run ended as at a script's end: the window closed and its log saved, without the
    // line the rest of the script would have added.
    EXPECT_EQ(result.File("vexlo.log").find("Cleared Atom Stats"), std::string::npos);
    EXPECT_TRUE(result.hasProfile);
}

} // namespace
