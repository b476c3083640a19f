// A scripted run on the headless display: the engine holds at a breakpoint and the script's
// clicks, run by the driver while the controller polls, answer each stop.
#include "engine_fixture.h"

#include "w16/display/headless/headless.h"

using namespace enginetest;
namespace standin = keldra::standin;

namespace {

class ScriptedRunTest : public EngineTest {};

TEST_F(ScriptedRunTest, ClicksAnswerEveryStopOfTheStream) {
    SingleStepOn(DemoProtocol, DemoFlag);
    Session->atomTrace = 1;
    std::string error;
    ASSERT_TRUE(w16::headless::PushScript("# Step, Skip, Trace, Go\n"
                                          "click 4176\n"
                                          "click 4208\n"
                                          "click 4240\n"
                                          "click 4192\n",
                                          error))
        << error;
    std::vector<uint32_t> results = standin::RunStream(
        7, {MakeAtom(7, DemoProtocol, DemoFlag), MakeAtom(7, DemoProtocol, DemoText, {'a'}),
            MakeAtom(7, DemoProtocol, DemoBegin, {1}), MakeAtom(7, DemoProtocol, DemoEnd, {2})});
    EXPECT_EQ(results, (std::vector<uint32_t>{0, 1, 0, 0}));
    EXPECT_TRUE(w16::headless::ScriptDone());
    EXPECT_EQ(StepState, Idle); // Go closed the dialog
    EXPECT_EQ(SingleStepDialog, 0);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
    // Every atom was traced, and the end record after them.
    std::vector<std::string> log = LogLines();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[log.size() - 6], "demo_flag <no>");
    EXPECT_EQ(log[log.size() - 5], "demo_text \"a\"");
}

// The wait passes keys through the dialog: Enter presses the default button, Step; Tab moves
// along the buttons in template order (Step, Go, Trace), Space presses the one it reached.
TEST_F(ScriptedRunTest, KeyboardWorksInTheDialogWhileTheEngineWaits) {
    SingleStepOn(DemoProtocol, DemoFlag);
    std::string error;
    ASSERT_TRUE(w16::headless::PushScript("key Enter\n"
                                          "key Tab\n"
                                          "key Tab\n"
                                          "key Space\n",
                                          error))
        << error;
    EXPECT_EQ(standin::RunAtom(MakeAtom(7, DemoProtocol, DemoFlag)), 0u);
    EXPECT_EQ(StepState, Step);
    EXPECT_EQ(standin::RunAtom(MakeAtom(7, DemoProtocol, DemoFlag)), 0u);
    EXPECT_TRUE(w16::headless::ScriptDone());
    // Trace, which nothing but the two Tabs reaches (the end of the script closes as Go).
    EXPECT_EQ(StepState, Trace);
    EXPECT_EQ(TraceRequested, 1);
}

} // namespace
