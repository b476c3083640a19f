// A window set-up that fails part of the way: the window still runs, whatever needs the part
// that was not made does nothing, and the program ends normally. Run in this process, where the
// system's memory or the engine stand-in can be made to refuse.
#include "vexlo_run.h"

#include "keldra/standin.h"
#include "w16/testing.h"

#include <gtest/gtest.h>

using namespace vexlotest;

namespace {

// The first allocation of the run is the atom table's.
void FailSessionBlock() {
    W16FailAllocations(1, 1);
}
void FailFirstLine() {
    W16FailAllocations(2, 1);
}
void FailEveryBlockAfterTheTable() {
    W16FailAllocations(1, -1);
}
void RefuseRegistration() {
    keldra::standin::RefuseRegistration(true);
}

const char* const Placed =
    "[Vexlo]\nlogfile=$DIR/vexlo.log\nTop=10\nLeft=-4\nRight=500\nBottom=300\n";
const std::string Stored = std::string(Placed) + "HexDump=0\nBreakProto0=1\nBreakAtom0=3\n";

// Every command and every message of the log view.
const char* const EveryCommand = "screen start.pic\n"
                                 "menu 562\nmenu 569\nmenu 570\nmenu 560\nmenu 548\nmenu 550\n"
                                 "menu 524\nmenu 520\nmenu 566\nmenu 567\nmenu 564\n"
                                 "menu 565\nmenu 516\nmenu 518\nmenu 521\nmenu 522\nmenu 523\n"
                                 "menu 568\n"
                                 "size 300 200\nkey PageDown\nkey End\nscroll vert linedown\n"
                                 "scroll horz pagedown\n"
                                 "menu 512\nclick 1\n"
                                 "screen end.pic\n";

struct FailureCase {
    const char* name;
    void (*prepare)();
    bool sessionMade;                     // the five toggles that need only the session block work
    std::vector<std::string> events = {}; // the person is told of a failed registration
};

// Cases show by name in test listings.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedSetUp : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedSetUp, WindowRunsAndEveryCommandThatNeedsTheMissingPartDoesNothing) {
    const FailureCase& c = GetParam();
    VexloRun run(EveryCommand, Stored);
    run.where = Where::ThisProcess;
    // Start Kessa starts a stand-in that ends at once: the real client would outlive the test.
    run.programFiles = {{"kessa", "#!/bin/sh\n"}};
    run.prepare = c.prepare;
    VexloResult result = RunVexlo(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.blocksLeft, 0);
    EXPECT_EQ(result.engineReleases, 0); // no link was made, so none is released

    // The window is there, with its menu, and shows no log.
    std::string end = result.File("end.pic");
    EXPECT_EQ(PictureLine(end, "window \"Vexlo\""),
              "window \"Vexlo\" class VexloWndClass main active focus");
    EXPECT_EQ(PictureLine(end, "  rect "), "  rect -4,10 304,258 client 300x200"); // resized
    EXPECT_EQ(PictureBlock(end, "  text"), "");
    EXPECT_EQ(PictureBlock(end, "  vscroll"), "");
    // Only the five options that need no more than the session block can be switched.
    EXPECT_EQ(OptionItems(end), c.sessionMade ? OptionItemsChecked({565, 516, 518, 521, 568})
                                              : OptionItemsChecked({}));
    // No save or font dialog, no breakpoint dialog or message, no log file.
    EXPECT_EQ(result.events, c.events);
    EXPECT_EQ(result.files.count("vexlo.log"), 0u);
    // Only the rectangle is written back: options and breakpoints that were never read stay.
    EXPECT_EQ(result.profile, "[Vexlo]\nlogfile=$DIR/vexlo.log\nTop=10\nLeft=-4\nRight=304\n"
                              "Bottom=258\nHexDump=0\nBreakProto0=1\nBreakAtom0=3\n");
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedSetUp,
                         ::testing::Values(FailureCase{"NoSessionBlock", FailSessionBlock, false},
                                           FailureCase{"NoFirstLine", FailFirstLine, false},
                                           FailureCase{"NoMemoryAfterTheTable",
                                                       FailEveryBlockAfterTheTable, false},
                                           FailureCase{"EngineRefuses",
                                                       RefuseRegistration,
                                                       true,
                                                       {"messagebox \"Vexlo\" \"No engine can "
                                                        "attach to Vexlo: the stand-in refuses "
                                                        "registrations\" -> 1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same run with nothing failing, for comparison: the whole program in this process gives
// back every block it took.
TEST(WholeSetUp, InThisProcessTheRunFreesWhatItTook) {
    VexloRun run("menu 569\nscreen end.pic\n", Placed);
    run.where = Where::ThisProcess;
    VexloResult result = RunVexlo(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.blocksLeft, 0);
    EXPECT_EQ(result.File("vexlo.log"),
              std::string(MarkerLine) + "\r\n" + "*** Cleared Atom Stats by request ***\r\n");
    EXPECT_EQ(result.engineReleases, 1);
    EXPECT_EQ(result.profile, WrittenProfile(Placed, 1, 1));
}

} // namespace
