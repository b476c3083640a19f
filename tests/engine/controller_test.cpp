// The single-step controller over the engine stand-in: its state table, the stream rule's edge
// cases, nested waits, and the ways a wait ends without a button.
#include "atoms/atomnumbers.h"
#include "engine_fixture.h"

using namespace enginetest;
using keldra::standin::Delivery;
namespace standin = keldra::standin;

namespace {

constexpr WORD BreakAtom = DemoFlag; // the breakpoint of these tests: protocol 1, atom 2
constexpr WORD PlainAtom = DemoText; // no breakpoint
constexpr uint32_t Stepped = 1;      // the stream that opens the dialog
constexpr uint32_t Other = 2;

// What the controller looked like when the engine got a result back.
struct Seen {
    Delivery delivery;
    WORD state, stay, trace;
    bool dialog;
};

class ControllerTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        SingleStepOn(DemoProtocol, BreakAtom);
        standin::OnDelivery([this](const Delivery& d) {
            seen.push_back({d, StepState, StayOnStream, TraceRequested, SingleStepDialog != 0});
        });
    }

    // One atom of the stream; when a stop is expected, the button to press in it.
    uint32_t Run(uint32_t stream, WORD atom, int press = 0) {
        if (press) PlanPress(press);
        return standin::RunAtom(MakeAtom(stream, DemoProtocol, atom));
    }

    std::vector<Seen> seen;
};

// ---- The state table: one row per line, each from a state reached through the controller
// itself (never by setting its variables).

enum class From {
    Idle,
    Open,         // Step pressed at the first stop: StayOnStream 1, no trace pending
    TracePending, // Trace pressed at the first stop: StayOnStream 1, TraceRequested 1
    EveryStream,  // after Trace, a stop in another stream: StayOnStream 0, Step pressed there
};

enum class Event { Atom, End };

struct Row {
    const char* name;
    From from;
    Event event;
    uint32_t stream;
    WORD atom;
    int press; // 0: no stop expected
    uint32_t result;
    WORD stateAfter;
    WORD stayAfter;
    WORD traceAfter;
    bool dialogAfter;
};

const Row StateTable[] = {
    {"idle, atom that is not a breakpoint", From::Idle, Event::Atom, Stepped, PlainAtom, 0, 0, Idle,
     0, 0, false},
    {"idle, breakpoint atom opens the dialog and stops", From::Idle, Event::Atom, Stepped,
     BreakAtom, SINGLESTEP_STEP, 0, Step, 1, 0, true},
    {"idle, end of any stream", From::Idle, Event::End, 5, 0, 0, 0, Idle, 0, 0, false},
    {"open, atom of the stepped stream stops and stays on it", From::EveryStream, Event::Atom,
     Stepped, PlainAtom, SINGLESTEP_STEP, 0, Step, 1, 0, true},
    {"open, another stream with trace requested stops everywhere", From::TracePending, Event::Atom,
     Other, PlainAtom, SINGLESTEP_STEP, 0, Step, 0, 0, true},
    {"open, another stream while every stream stops", From::EveryStream, Event::Atom, Other,
     PlainAtom, SINGLESTEP_STEP, 0, Step, 0, 0, true},
    {"open, another stream runs, breakpoint or not", From::Open, Event::Atom, Other, BreakAtom, 0,
     0, Step, 1, 0, true},
    {"open, end of the stepped stream closes", From::Open, Event::End, Stepped, 0, 0, 0, Idle, 1, 0,
     false},
    {"open, end of another stream closes nothing", From::EveryStream, Event::End, Other, 0, 0, 0,
     Step, 0, 0, true},
    {"waiting, Step", From::Open, Event::Atom, Stepped, PlainAtom, SINGLESTEP_STEP, 0, Step, 1, 0,
     true},
    {"waiting, Go closes the dialog", From::Open, Event::Atom, Stepped, PlainAtom, SINGLESTEP_GO, 0,
     Idle, 1, 0, false},
    {"waiting, Skip", From::Open, Event::Atom, Stepped, PlainAtom, SINGLESTEP_SKIP, 1, Skip, 1, 0,
     true},
    {"waiting, Kill: the dialog destroys itself", From::Open, Event::Atom, Stepped, PlainAtom,
     SINGLESTEP_KILL, 2, Kill, 1, 0, false},
    {"waiting, Trace", From::Open, Event::Atom, Stepped, PlainAtom, SINGLESTEP_TRACE, 0, Trace, 1,
     1, true},
};

TEST_F(ControllerTest, StateTable) {
    for (const Row& row : StateTable) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        switch (row.from) {
        case From::Idle:
            break;
        case From::Open:
            Run(Stepped, BreakAtom, SINGLESTEP_STEP);
            break;
        case From::TracePending:
            Run(Stepped, BreakAtom, SINGLESTEP_TRACE);
            break;
        case From::EveryStream:
            Run(Stepped, BreakAtom, SINGLESTEP_TRACE);
            Run(Other, PlainAtom, SINGLESTEP_STEP);
            break;
        }
        ASSERT_EQ(PlannedLeft(), 0);
        seen.clear();
        pressedIn.clear();

        uint32_t result = 0;
        if (row.event == Event::Atom)
            result = Run(row.stream, row.atom, row.press);
        else
            standin::EndStream(row.stream);

        ASSERT_FALSE(seen.empty());
        const Seen& after = seen.front();
        EXPECT_EQ(after.delivery.result, row.result);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(after.state, row.stateAfter);
        EXPECT_EQ(after.stay, row.stayAfter);
        EXPECT_EQ(after.trace, row.traceAfter);
        EXPECT_EQ(after.dialog, row.dialogAfter);
        // A stop is a wait in state Waiting; without one no button was needed.
        EXPECT_EQ(pressedIn, row.press ? std::vector<WORD>{Waiting} : std::vector<WORD>{});
        EXPECT_EQ(PlannedLeft(), 0);

        // The engine honours Kill with the stream's end record, which closes the stop.
        if (row.result == ATOM_VERDICT_KILL) {
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[1].delivery.eventKind, (uint32_t)ATOM_EVENT_STREAM_END);
            EXPECT_EQ(seen[1].delivery.streamId, row.stream);
            EXPECT_EQ(StepState, Idle);
        }
        // The dialog's thunk lives exactly as long as the controller has a dialog open.
        EXPECT_EQ(W16LiveThunks(), thunksAtStart + (StepState != Idle ? 1 : 0));
        EXPECT_EQ(SingleStepThunk != 0, StepState != Idle);
    }
}

// ---- Edge cases of the stream rule.

TEST_F(ControllerTest, SingleStepOffOnlyTracesAndRuns) {
    Session->atomTrace = 1;
    Run(Stepped, BreakAtom, SINGLESTEP_STEP); // the dialog is open and stays so
    Session->singleStep = 0;
    WORD state = StepState;
    HWND dialog = SingleStepDialog;
    size_t lines = LogLines().size();
    EXPECT_EQ(Run(Stepped, BreakAtom), 0u);
    EXPECT_EQ(Run(Other, BreakAtom), 0u);
    standin::EndStream(Stepped);
    EXPECT_EQ(StepState, state);
    EXPECT_EQ(SingleStepDialog, dialog);
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_EQ(LogLines().size(), lines + 3); // two atoms and the end record, all traced
    Drain();
    EXPECT_EQ(PlannedLeft(), 0);
}

TEST_F(ControllerTest, TraceLineComesBeforeTheDialogAndMovesTheLevelTwice) {
    Session->atomTrace = 1;
    SingleStepOn(DemoProtocol, DemoBegin); // opens a level
    std::vector<std::string> history;
    std::vector<std::string> log;
    Plan([&] {
        history = History();
        log = LogLines();
        ClickButton(SingleStepDialog, SINGLESTEP_GO);
    });
    standin::RunAtom(MakeAtom(Stepped, DemoProtocol, DemoBegin, {7}));
    // The trace line was formatted first, at level 0; the dialog's line one level deeper.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[log.size() - 2], "demo_begin <7>");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0], "  demo_begin <7>");
    // Two levels up for this stream, none for the others.
    Session->singleStep = 0;
    standin::RunAtom(MakeAtom(Stepped, DemoProtocol, DemoEnd, {8}));
    standin::RunAtom(MakeAtom(Other, DemoProtocol, DemoBegin, {9}));
    log = LogLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "  demo_end <8>");
    EXPECT_EQ(log[log.size() - 2], "demo_begin <9>");
}

TEST_F(ControllerTest, SkippedAndKilledAtomsAndEndRecordsAreTraced) {
    Session->atomTrace = 1;
    size_t before = LogLines().size();
    Run(Stepped, BreakAtom, SINGLESTEP_SKIP);
    Run(Stepped, BreakAtom, SINGLESTEP_KILL); // the stand-in ends the stream
    std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), before + 3);
    EXPECT_EQ(log[before - 1], "demo_flag <no>");
    EXPECT_EQ(log[before], "demo_flag <no>");
    // The end record, with the engine's end atom, which the test table does not list.
    EXPECT_EQ(log[before + 1],
              "* UNKNOWN prot/atom/datalen: " + std::to_string(ATOM_STRM_DONE_PROTOCOL) + ", " +
                  std::to_string(ATOM_STRM_DONE_ATOM) + ", 0");
}

TEST_F(ControllerTest, SecondBreakpointNeverOpensSecondDialog) {
    Run(Stepped, BreakAtom, SINGLESTEP_STEP);
    HWND dialog = SingleStepDialog;
    EXPECT_EQ(Run(Other, BreakAtom), 0u); // runs without a stop
    Run(Stepped, BreakAtom, SINGLESTEP_STEP);
    EXPECT_EQ(SingleStepDialog, dialog);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart + 1);
    EXPECT_EQ(History().size(), 2u);
}

TEST_F(ControllerTest, StepAndSkipStopAgainAndSkipCountsForOneAtom) {
    EXPECT_EQ(Run(Stepped, BreakAtom, SINGLESTEP_SKIP), 1u);
    EXPECT_EQ(Run(Stepped, PlainAtom, SINGLESTEP_STEP), 0u);
    EXPECT_EQ(Run(Stepped, PlainAtom, SINGLESTEP_SKIP), 1u);
    EXPECT_EQ(Run(Stepped, PlainAtom, SINGLESTEP_STEP), 0u);
    EXPECT_EQ(pressedIn, (std::vector<WORD>{Waiting, Waiting, Waiting, Waiting}));
}

TEST_F(ControllerTest, TracePendingSurvivesGoAndTheEndOfTheStream) {
    Run(Stepped, BreakAtom, SINGLESTEP_TRACE);
    Run(Stepped, PlainAtom, SINGLESTEP_GO); // closes the dialog before another stream came
    EXPECT_EQ(StepState, Idle);
    EXPECT_EQ(TraceRequested, 1);
    standin::EndStream(Stepped);
    EXPECT_EQ(TraceRequested, 1);

    // The next dialog starts with Trace pending: after its first stop, the first atom of
    // another stream stops too, and from then on every stream stops.
    Run(3, BreakAtom, SINGLESTEP_STEP);
    EXPECT_EQ(Run(4, PlainAtom, SINGLESTEP_STEP), 0u);
    EXPECT_EQ(TraceRequested, 0);
    EXPECT_EQ(StayOnStream, 0);
    EXPECT_EQ(Run(5, PlainAtom, SINGLESTEP_STEP), 0u);
    EXPECT_EQ(pressedIn.size(), 5u);
    EXPECT_EQ(PlannedLeft(), 0);
}

TEST_F(ControllerTest, SteppedStreamAfterTraceKeepsTheRequestAndBringsBackStayOnStream) {
    Run(Stepped, BreakAtom, SINGLESTEP_TRACE);
    Run(Stepped, PlainAtom, SINGLESTEP_STEP); // the stepped stream does not use it up
    EXPECT_EQ(TraceRequested, 1);
    Run(Other, PlainAtom, SINGLESTEP_STEP); // used up here: every stream stops
    EXPECT_EQ(StayOnStream, 0);
    Run(Stepped, PlainAtom, SINGLESTEP_STEP); // back on the stepped stream
    EXPECT_EQ(StayOnStream, 1);
    EXPECT_EQ(Run(Other, PlainAtom), 0u); // and other streams run again
    EXPECT_EQ(pressedIn.size(), 4u);
}

TEST_F(ControllerTest, EmptyPairIsABreakpointWhileAnEntryIsEmpty) {
    BreakpointTable[5] = {0, 0};
    PlanPress(SINGLESTEP_GO);
    EXPECT_EQ(standin::RunAtom(MakeAtom(Stepped, 0, 0)), 0u);
    EXPECT_EQ(pressedIn, std::vector<WORD>{Waiting});

    BreakpointTable[5] = {0x7777, 0x7777}; // all 16 entries hold other pairs now
    EXPECT_EQ(standin::RunAtom(MakeAtom(Stepped, 0, 0)), 0u);
    EXPECT_EQ(SingleStepDialog, 0);
    EXPECT_EQ(pressedIn.size(), 1u);
}

// ---- After Kill, until the killed stream ends.

TEST_F(ControllerTest, KillStateLastsUntilTheKilledStreamEnds) {
    standin::DeferEndRecords(true);
    Run(Stepped, BreakAtom, SINGLESTEP_TRACE);
    EXPECT_EQ(Run(Stepped, PlainAtom, SINGLESTEP_KILL), 2u);
    EXPECT_EQ(StepState, Kill);
    EXPECT_EQ(SingleStepDialog, 0);
    // Trace is pending, so this atom would stop, but there is no dialog: it runs.
    EXPECT_EQ(Run(Other, PlainAtom), 0u);
    standin::EndStream(Other); // another stream's end changes nothing
    EXPECT_EQ(StepState, Kill);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart + 1);
    standin::FlushEndRecords();
    EXPECT_EQ(StepState, Idle);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
    EXPECT_EQ(pressedIn.size(), 2u);
}

TEST_F(ControllerTest, KillBetweenStopsDestroysTheDialogAndLaterAtomsRun) {
    Run(Stepped, BreakAtom, SINGLESTEP_STEP);
    SendMessage(SingleStepDialog, WM_COMMAND, SINGLESTEP_KILL, 0); // no wait in progress
    EXPECT_EQ(SingleStepDialog, 0);
    EXPECT_EQ(Run(Stepped, PlainAtom), 0u);
    EXPECT_EQ(StepState, Kill);
    standin::EndStream(Stepped);
    EXPECT_EQ(StepState, Idle);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart);
}

TEST_F(ControllerTest, ButtonBetweenStopsHasNoLastingEffect) {
    Run(Stepped, BreakAtom, SINGLESTEP_STEP);
    SendMessage(SingleStepDialog, WM_COMMAND, SINGLESTEP_GO, 0); // no wait: only stored
    EXPECT_EQ(StepState, Go);
    EXPECT_NE(SingleStepDialog, 0);
    EXPECT_EQ(Run(Stepped, PlainAtom, SINGLESTEP_SKIP), 1u);
    EXPECT_EQ(pressedIn, (std::vector<WORD>{Waiting, Waiting}));
}

// Single step turned off while a dialog is open, whatever its state: the stop closes, nothing
// of it is left (the engine sends no stream end while single step is off), and once single
// step is on again a breakpoint of any stream stops.
TEST_F(ControllerTest, SingleStepTurnedOffClosesTheStopInEveryState) {
    for (int press :
         {SINGLESTEP_STEP, SINGLESTEP_SKIP, SINGLESTEP_TRACE, SINGLESTEP_KILL, SINGLESTEP_GO}) {
        SCOPED_TRACE(press);
        standin::DeferEndRecords(true); // a killed stream's end comes only later, if ever
        Run(Stepped, BreakAtom, press);
        Session->singleStep = 0;
        SingleStepTurnedOff();
        EXPECT_EQ(StepState, Idle);
        EXPECT_EQ(SingleStepDialog, 0);
        EXPECT_EQ(W16LiveThunks(), thunksAtStart);
        EXPECT_EQ(W16LiveBlocks(), blocksAtStart);
        standin::DeferEndRecords(false);
        Session->singleStep = 1;
        pressedIn.clear();
        EXPECT_EQ(Run(Other, BreakAtom, SINGLESTEP_GO), 0u);
        EXPECT_EQ(pressedIn, std::vector<WORD>{Waiting}) << "the next breakpoint did not stop";
        EXPECT_EQ(StepState, Idle);
    }
}

// Turned off during the wait itself (the menu works while an atom is held): the held atom runs.
TEST_F(ControllerTest, SingleStepTurnedOffInTheWaitRunsTheHeldAtom) {
    Plan([] {
        Session->singleStep = 0;
        SingleStepTurnedOff();
    });
    EXPECT_EQ(Run(Stepped, BreakAtom), 0u);
    EXPECT_EQ(StepState, Idle);
    EXPECT_EQ(SingleStepDialog, 0);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
}

// The depth of each stream's lines is kept for 64 streams at once; a 65th takes the place of
// the one used longest ago, which starts again at the top level.
TEST_F(ControllerTest, StreamDepthsAreKeptForSixtyFourStreams) {
    Session->singleStep = 0;
    Session->atomTrace = 1;
    auto lastLine = [this] {
        std::vector<std::string> log = LogLines();
        return log.size() >= 2 ? log[log.size() - 2] : "";
    };
    for (uint32_t stream = 100; stream < 164; stream++)
        standin::RunAtom(MakeAtom(stream, DemoProtocol, DemoBegin, {1}));
    standin::RunAtom(MakeAtom(100, DemoProtocol, DemoText, {}));
    EXPECT_EQ(lastLine().rfind("  demo_text", 0), 0u) << lastLine(); // all 64 kept
    standin::RunAtom(MakeAtom(164, DemoProtocol, DemoBegin, {1}));   // gives 101's place
    standin::RunAtom(MakeAtom(101, DemoProtocol, DemoText, {}));
    EXPECT_EQ(lastLine().rfind("demo_text", 0), 0u) << lastLine();
    for (uint32_t stream : {100u, 164u}) {
        standin::RunAtom(MakeAtom(stream, DemoProtocol, DemoText, {}));
        EXPECT_EQ(lastLine().rfind("  demo_text", 0), 0u) << stream << ": " << lastLine();
    }
    // A stream's end forgets its depth.
    standin::EndStream(100);
    standin::RunAtom(MakeAtom(100, DemoProtocol, DemoText, {}));
    EXPECT_EQ(lastLine().rfind("demo_text", 0), 0u) << lastLine();
}

// Without the dialog's template the dialog cannot be created: the breakpoint atom runs.
class NoDialogTest : public ControllerTest {
  protected:
    const char* ResourceScript() const override { return ""; }
};

TEST_F(NoDialogTest, BreakpointRunsWithoutAWait) {
    PlanPress(SINGLESTEP_STEP); // must stay unused
    EXPECT_EQ(Run(Stepped, BreakAtom), 0u);
    EXPECT_EQ(StepState, Idle);
    EXPECT_EQ(SingleStepThunk, nullptr);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
    EXPECT_EQ(Run(Stepped, BreakAtom), 0u); // and so does the next one
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
    EXPECT_EQ(PlannedLeft(), 1);
}

// ---- Nested callbacks: an atom of another stream arrives from a message that the wait
// dispatched, and stops in the same dialog.

class NestedTest : public ControllerTest {
  protected:
    // Trace pending, so that the inner atom of another stream stops as well.
    void SetUp() override {
        ControllerTest::SetUp();
        Run(Stepped, BreakAtom, SINGLESTEP_TRACE);
        seen.clear();
        pressedIn.clear();
    }

    // The outer stop in the stepped stream; while it waits, an inner atom of another stream
    // arrives; one press of the button answers both.
    void RunNested(int button) {
        Plan([&] {
            innerResult = standin::RunAtom(MakeAtom(Other, DemoProtocol, PlainAtom));
            traceAfterInner = TraceRequested;
            TraceRequested = 0; // so that the outer call is seen setting it again
        });
        PlanPress(button);
        outerResult = Run(Stepped, PlainAtom);
    }

    uint32_t innerResult = 99, outerResult = 99;
    WORD traceAfterInner = 99;
};

TEST_F(NestedTest, OnePressEndsEveryWaitInnermostFirst) {
    RunNested(SINGLESTEP_SKIP);
    EXPECT_EQ(innerResult, 1u);
    EXPECT_EQ(outerResult, 1u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].delivery.streamId, Other);
    EXPECT_EQ(seen[1].delivery.streamId, Stepped);
    EXPECT_EQ(pressedIn, std::vector<WORD>{Waiting});
    EXPECT_EQ(History().size(), 3u); // both atoms shown in the one dialog
}

TEST_F(NestedTest, GoClosesTheDialogOnce) {
    HWND dialog = SingleStepDialog;
    RunNested(SINGLESTEP_GO);
    EXPECT_EQ(innerResult, 0u);
    EXPECT_EQ(outerResult, 0u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].state, Idle);
    EXPECT_FALSE(seen[0].dialog); // the inner call closed it
    EXPECT_EQ(seen[1].state, Idle);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart);
}

TEST_F(NestedTest, TraceSetsTheRequestInEachCall) {
    RunNested(SINGLESTEP_TRACE);
    EXPECT_EQ(innerResult, 0u);
    EXPECT_EQ(outerResult, 0u);
    EXPECT_EQ(traceAfterInner, 1);
    EXPECT_EQ(TraceRequested, 1);
    EXPECT_EQ(StepState, Trace);
}

TEST_F(NestedTest, KillAnswersBothAndTheEndRecordsCloseTheStop) {
    RunNested(SINGLESTEP_KILL);
    EXPECT_EQ(innerResult, 2u);
    // The inner stream's end record came before the outer call returned; it is not the stepped
    // stream, so the outer call still finds Kill.
    EXPECT_EQ(outerResult, 2u);
    EXPECT_EQ(StepState, Idle); // the stepped stream's end record followed
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
}

// ---- A wait that the program's end cuts short.

TEST_F(ControllerTest, MainWindowDestroyedDuringAStopEndsTheWait) {
    Plan([&] {
        // What the shell's shut-down does: the owned dialog goes first, then the link to the
        // engine and the session block are released.
        DestroyWindow(MainWindow);
        EngineLinkRelease();
        SessionBlockRelease();
    });
    EXPECT_EQ(Run(Stepped, BreakAtom), 0u);
    EXPECT_EQ(Session, nullptr);
    EXPECT_EQ(SingleStepDialog, 0);
    EXPECT_EQ(StepState, Idle);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
}

TEST_F(ControllerTest, QuitMessageEndsTheWaitAndIsPostedAgain) {
    Plan([] { PostQuitMessage(7); });
    EXPECT_EQ(Run(Stepped, BreakAtom), 0u);
    EXPECT_EQ(StepState, Idle);
    EXPECT_EQ(SingleStepDialog, 0);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
    WPARAM code = 0;
    ASSERT_TRUE(TakeQuit(&code)); // the main loop still sees the quit
    EXPECT_EQ(code, 7);
}

TEST_F(NestedTest, QuitDuringAnInnerWaitEndsBothOnce) {
    Plan([&] { innerResult = standin::RunAtom(MakeAtom(Other, DemoProtocol, PlainAtom)); });
    Plan([] { PostQuitMessage(3); });
    outerResult = Run(Stepped, PlainAtom);
    EXPECT_EQ(innerResult, 0u);
    EXPECT_EQ(outerResult, 0u);
    WPARAM code = 0;
    ASSERT_TRUE(TakeQuit(&code));
    EXPECT_EQ(code, 3);
    EXPECT_FALSE(TakeQuit(&code)); // posted again once only
}

} // namespace
