// The machine: records before every atom, verdicts, fair scheduling, nesting, re-entry from a
// callback, verdicts that come later, streams of one id in order.
#include "fixture.h"

#include "atoms/atomnumbers.h"

namespace keldratest {
namespace {

using keldra::Engine;

// Pastes both suffixes onto the name, so KEY(ATOM_DBG_PRINT) becomes Key(ATOM_DBG_PRINT_PROTOCOL,
// ATOM_DBG_PRINT_ATOM), in the same "protocol/atom" text that Trace gives.
#define KEY(name) Key(name##_PROTOCOL, name##_ATOM)

class Machine : public ::testing::Test {
  protected:
    void SetUp() override { engine.AttachMonitor(&monitor); }
    // A failed ASSERT_TRUE leaves only this helper; the test that called it goes on.
    void Start(uint32_t id, const std::string& source) {
        std::vector<uint8_t> atoms = Asm(source);
        ASSERT_TRUE(engine.StartStream(id, atoms.data(), atoms.size()));
    }

    // Declared before the engine, so it is destroyed after it: the engine holds a pointer to the
    // monitor.
    RecordingMonitor monitor;
    Engine engine;
};

TEST_F(Machine, HandsEveryAtomOverBeforeItRunsThenTheEndRecord) {
    Start(7, "Reg_Set_Number A, 5\n"
             "Reg_Set_Text B \"hi\"\n"
             "Dbg_Print \"x\"\n");
    RunIdle(engine, 0);

    std::vector<Seen> atoms = monitor.Atoms();
    ASSERT_EQ(atoms.size(), 3u);
    EXPECT_EQ(KEY(ATOM_REG_SET_NUMBER), Key(atoms[0].protocol, atoms[0].atom));
    EXPECT_EQ(atoms[0].argument, (std::vector<uint8_t>{0x00, 0x05}));
    EXPECT_TRUE(atoms[0].zeroBehind);
    EXPECT_EQ(atoms[0].registerCount, 0); // nothing used yet
    // Each record shows the registers as the atoms before it left them.
    EXPECT_EQ(atoms[1].registerCount, 1);
    // Index 0 is register A and index 1 is B, for number and text alike.
    EXPECT_EQ(atoms[1].number[0], 5);
    EXPECT_EQ(atoms[2].registerCount, 2);
    EXPECT_EQ(atoms[2].text[1], "hi");
    EXPECT_EQ(atoms[2].argument, (std::vector<uint8_t>{'x'}));
    for (const Seen& s : atoms) {
        EXPECT_EQ(s.streamId, 7u);
        EXPECT_NE(s.eventKind, (uint32_t)ATOM_EVENT_STREAM_END);
    }

    ASSERT_EQ(monitor.Ends().size(), 1u);
    const Seen& end = monitor.seen.back();
    EXPECT_EQ(end.eventKind, (uint32_t)ATOM_EVENT_STREAM_END);
    EXPECT_EQ(end.streamId, 7u);
    // The end record names Strm_Done although the source has no such atom; its one argument byte
    // tells why the stream ended.
    EXPECT_EQ(Key(end.protocol, end.atom), KEY(ATOM_STRM_DONE));
    EXPECT_EQ(end.argument, (std::vector<uint8_t>{(uint8_t)keldra::StreamEnd::RanOut}));
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"x"}));
    EXPECT_EQ(engine.Streams(), 0u);
}

TEST_F(Machine, StreamsTakeTurnsOneAtomEach) {
    Start(1, "Raw_Flag yes\nRaw_Flag no\nRaw_Flag yes\n");
    Start(2, "Dbg_Print \"a\"\nDbg_Print \"b\"\n");
    RunIdle(engine, 0);
    // Finding the end takes a turn of its own. After its two atoms stream 2 ends on its third turn
    // (21), while stream 1 still had an atom to run on its third and ends on its fourth (11).
    std::vector<uint32_t> order;
    for (const Seen& s : monitor.seen)
        order.push_back(s.streamId * 10 + (s.eventKind == 2));
    // 10 = an atom of stream 1, 11 its end; 20, 21 for stream 2.
    EXPECT_EQ(order, (std::vector<uint32_t>{10, 20, 10, 20, 10, 21, 11}));
}

TEST_F(Machine, VerdictsRunSkipOrKill) {
    const std::string source = "Reg_Set_Number A, 9\n"
                               "Dbg_Print_Regs A\n"
                               "Dbg_Print \"after\"\n";
    // Expected results for one verdict on Reg_Set_Number: the text printed, the number of atom
    // records and the reason in the end record.
    struct Case {
        uint32_t verdict;
        std::vector<std::string> debug;
        size_t atoms;
        keldra::StreamEnd end;
    } cases[] = {
        {ATOM_VERDICT_RUN, {"Reg A: 9 \"\"", "after"}, 3, keldra::StreamEnd::RanOut},
        // Skip passes over Reg_Set_Number only: A keeps its 0.
        {ATOM_VERDICT_SKIP, {"Reg A: 0 \"\"", "after"}, 3, keldra::StreamEnd::RanOut},
        // Kill: nothing more of the stream runs, and its end record still comes.
        {ATOM_VERDICT_KILL, {}, 1, keldra::StreamEnd::Killed},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh pair, so neither counts nor registers carry over; the monitor
        // comes first because it must outlive the engine.
        RecordingMonitor m;
        Engine e;
        e.AttachMonitor(&m);
        // Only Reg_Set_Number gets the verdict under test. The atoms behind it run, which makes
        // the effect on register A visible through Dbg_Print_Regs.
        m.answer = [&](const AtomRecord& r, uint64_t) -> int64_t {
            return r.protocol == ATOM_REG_SET_NUMBER_PROTOCOL && r.atom == ATOM_REG_SET_NUMBER_ATOM
                       ? c.verdict
                       : ATOM_VERDICT_RUN;
        };
        std::vector<uint8_t> atoms = Asm(source);
        e.StartStream(3, atoms.data(), atoms.size());
        RunIdle(e, 0);
        SCOPED_TRACE(c.verdict);
        EXPECT_EQ(m.debug, c.debug);
        // A skipped atom still counts, since its record goes out before the verdict is known: 3
        // for a skip. A kill stops at the first record, so 1.
        EXPECT_EQ(m.Atoms().size(), c.atoms);
        ASSERT_EQ(m.Ends().size(), 1u);
        EXPECT_EQ(m.Ends()[0].streamId, 3u);
        EXPECT_EQ(m.Ends()[0].argument, (std::vector<uint8_t>{(uint8_t)c.end}));
        EXPECT_EQ(e.Streams(), 0u);
    }
}

TEST_F(Machine, KillEndsOnlyThatStream) {
    Start(1, "Dbg_Print \"one\"\nDbg_Print \"one again\"\n");
    Start(2, "Dbg_Print \"two\"\nDbg_Print \"two again\"\n");
    // Stream 1 is killed at its first record, so not even "one" is printed, while stream 2 keeps
    // its turns.
    monitor.answer = [](const AtomRecord& r, uint64_t) -> int64_t {
        return r.streamId == 1 ? ATOM_VERDICT_KILL : ATOM_VERDICT_RUN;
    };
    RunIdle(engine, 0);
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"two", "two again"}));
    EXPECT_EQ(engine.Counters().killed, 1u);
}

// A monitor that holds an atom pumps messages, and a message may step the engine again.
TEST_F(Machine, AStreamHeldInItsCallbackIsNotSteppedWhileOthersRun) {
    Start(1, "Dbg_Print \"stop here\"\nDbg_Print \"1 after\"\n");
    Start(2, "Dbg_Print \"2a\"\nDbg_Print \"2b\"\nDbg_Print \"2c\"\n");
    std::vector<uint32_t> inside; // streams of the records handed over while stream 1 is held
    // Tells the outer call from those made by the inner Step loop; without it they could not be
    // told apart in inside.
    bool holding = false;
    monitor.answer = [&](const AtomRecord& r, uint64_t) -> int64_t {
        if (holding) {
            inside.push_back(r.streamId);
            return ATOM_VERDICT_RUN;
        }
        // Length 9 picks out the first atom only: "1 after" has 7 characters, so the second one
        // does not start another hold.
        if (r.streamId == 1 && r.argumentLength == 9) { // "stop here"
            holding = true;
            // Steps the engine from within its own callback until nothing is ready. Stream 1 still
            // waits for this very answer, so Step must pass over it; handing its atom out again
            // would run it twice or recurse.
            while (engine.Step(0)) {
            }
            holding = false;
        }
        return ATOM_VERDICT_RUN;
    };
    RunIdle(engine, 0);
    // One entry for each atom of stream 2. A 1 in here would mean that the held stream had been
    // stepped.
    EXPECT_EQ(inside, (std::vector<uint32_t>{2, 2, 2}));
    // "stop here" comes after all of stream 2 because an atom runs only once its callback has
    // returned.
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"2a", "2b", "2c", "stop here", "1 after"}));
    EXPECT_EQ(monitor.Ends().size(), 2u);
    EXPECT_EQ(engine.Streams(), 0u);
}

TEST_F(Machine, NestedStreamsRunTheirAtomsThroughTheMonitor) {
    Start(4, "Dbg_Print \"outer\"\n"
             "Strm_Run_Nested {\n"
             "  Reg_Set_Value 1\n"
             "  Strm_Run_Nested {\n"
             "    Dbg_Print \"deepest\"\n"
             "  }\n"
             "  Raw_Flag no\n"
             "}\n"
             "Dbg_Print_Value 2\n");
    RunIdle(engine, 0);
    // Nested atoms come right behind the atom that holds them and carry the id of the outer
    // stream, so one trace shows all three levels. After the deepest level the middle one goes on
    // with Raw_Flag.
    EXPECT_EQ(monitor.Trace(4),
              (std::vector<std::string>{KEY(ATOM_DBG_PRINT), KEY(ATOM_STRM_RUN_NESTED),
                                        KEY(ATOM_REG_SET_VALUE), KEY(ATOM_STRM_RUN_NESTED),
                                        KEY(ATOM_DBG_PRINT), KEY(ATOM_RAW_FLAG),
                                        KEY(ATOM_DBG_PRINT_VALUE)}));
    // Raw_Flag no set lValue 0 inside; the outer stream goes on after the nested one.
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"outer", "deepest", "2: 0"}));
}

// Forms 3 to 6 go on in the protocol last named: a nested stream starts with the one the
// previous nested stream left, and the parent gets its own back.
TEST_F(Machine, CurrentProtocolRuleWithinAStream) {
    // Built by hand, so that forms 3 to 6 stand where the rule decides.
    std::vector<uint8_t> inner = {0x25, 0x02};      // form 1: protocol 5, atom 2, no argument
    // 0xC2 is 110 in the top three bits (form 6) and 2 in the lower five (the atom). The protocol
    // is not in the byte, so the result shows which one is current: 5, left by the nested stream
    // before.
    std::vector<uint8_t> second = {0xC2};           // form 6: atom 2 of the current protocol
    // 0x24 is form 1 with protocol 4; in 0x20 the top three bits give the length 1 and the lower
    // five the atom 0.
    std::vector<uint8_t> atoms = {0x24, 0x20, 'p'}; // form 1: protocol 4, Dbg_Print "p"
    atoms.insert(atoms.end(), {0x00, 0x02, (uint8_t)inner.size()}); // Strm_Run_Nested (0/2)
    atoms.insert(atoms.end(), inner.begin(), inner.end());
    atoms.insert(atoms.end(), {0x00, 0x02, (uint8_t)second.size()}); // another nested stream
    atoms.insert(atoms.end(), second.begin(), second.end());
    // It must come after both nested streams: had their protocol 5 leaked into the parent, this
    // would read as 5/2 and not as 0/2.
    atoms.push_back(0xA2); // form 5: atom 2 of protocol 0 again (Strm_Run_Nested of one byte 0)
    ASSERT_TRUE(engine.StartStream(9, atoms.data(), atoms.size()));
    RunIdle(engine, 0);
    // The fifth entry, 5/2, is the form 6 atom in the second nested stream; the sixth, 0/2, is the
    // form 5 atom back in the parent.
    EXPECT_EQ(monitor.Trace(9),
              (std::vector<std::string>{"4/0", "0/2", "5/2", "0/2", "5/2", "0/2"}));
    // The last nested stream is the one byte 00: form 0 cut short, a fault.
    EXPECT_EQ(monitor.Ends()[0].argument,
              (std::vector<uint8_t>{(uint8_t)keldra::StreamEnd::Fault}));
}

TEST_F(Machine, AVerdictMayComeLater) {
    Start(1, "Dbg_Print \"held\"\n");
    Start(2, "Dbg_Print \"free\"\nDbg_Print \"free again\"\n");
    uint64_t held = 0;
    monitor.answer = [&](const AtomRecord& r, uint64_t ticket) -> int64_t {
        if (r.streamId != 1) return ATOM_VERDICT_RUN;
        // The ticket is the only handle on the held atom, and the later call to Verdict needs it.
        held = ticket;
        return keldra::MonitorPort::kPending;
    };
    // A result of 0 would mean that there is work to do at once, as in
    // APollRunsAtMostItsShareOfAtoms.
    EXPECT_GT(RunIdle(engine, 0), 0); // nothing is ready while the verdict is out
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"free", "free again"}));
    EXPECT_TRUE(engine.InProgress(1));

    engine.Verdict(held + 1, ATOM_VERDICT_RUN); // a ticket nobody holds changes nothing
    RunIdle(engine, 0);
    EXPECT_TRUE(engine.InProgress(1));

    engine.Verdict(held, ATOM_VERDICT_SKIP);
    RunIdle(engine, 0);
    // Still the two lines of stream 2: the skip let stream 1 go on to its end without printing
    // "held".
    EXPECT_EQ(monitor.debug.size(), 2u); // skipped
    EXPECT_FALSE(engine.InProgress(1));
}

TEST_F(Machine, AMonitorThatGoesAwayOwesNoVerdicts) {
    Start(1, "Dbg_Print \"held\"\n");
    monitor.answer = [](const AtomRecord&, uint64_t) -> int64_t {
        return keldra::MonitorPort::kPending;
    };
    RunIdle(engine, 0);
    EXPECT_TRUE(engine.InProgress(1));
    // Nobody is left to answer the ticket, so detaching has to free the held atom, or the stream
    // would stay in progress for good.
    engine.AttachMonitor(nullptr);
    RunIdle(engine, 0);
    EXPECT_FALSE(engine.InProgress(1)); // the atom ran unmonitored
}

TEST_F(Machine, AStreamIdInProgressStartsItsNextStreamAfterIt) {
    Start(5, "Dbg_Print \"first\"\nDbg_Print \"first again\"\n");
    Start(5, "Dbg_Print \"second\"\n");
    Start(6, "Dbg_Print \"other\"\n");
    RunIdle(engine, 0);
    // The second stream of id 5 is accepted but takes no turns while the first runs; otherwise
    // "second" would come before "first again".
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"first", "other", "first again", "second"}));
}

TEST_F(Machine, WithoutAMonitorNoRecordsAreMade) {
    // The monitor stays attached but is not watching. That is enough to stop the records, the end
    // record included, while the atoms still run and are counted.
    monitor.watching = false;
    Start(1, "Dbg_Print \"x\"\nReg_Set_Value 3\n");
    RunIdle(engine, 0);
    EXPECT_TRUE(monitor.seen.empty());
    EXPECT_EQ(engine.Counters().atoms, 2u);
    EXPECT_EQ(engine.Streams(), 0u);
}

TEST_F(Machine, TooManyStreamsAreRefused) {
    keldra::EngineSettings settings;
    settings.streamLimit = 2;
    Engine small(settings);
    small.AttachMonitor(&monitor);
    std::vector<uint8_t> atoms = Asm("Dbg_Print \"x\"\n");
    EXPECT_TRUE(small.StartStream(1, atoms.data(), atoms.size()));
    EXPECT_TRUE(small.StartStream(2, atoms.data(), atoms.size()));
    EXPECT_FALSE(small.StartStream(3, atoms.data(), atoms.size()));
    EXPECT_EQ(small.Counters().streamsRefused, 1u);
    // Nothing has run yet, so this one message can only come from the refusal.
    ASSERT_EQ(monitor.debug.size(), 1u);
    // Both streams end here, and their places become free.
    RunIdle(small, 0);
    EXPECT_TRUE(small.StartStream(3, atoms.data(), atoms.size())); // room again
}

// Lengths are checked before an atom is handed over. In the second case 0x60 announces 3 bytes
// (top three bits) for atom 0, but one follows. In the third, 0x81 in the length byte calls for a
// fourth header byte that is not there.
TEST_F(Machine, StreamsThatCannotBeRunEndWithAFault) {
    struct Case {
        const char* what;
        std::vector<uint8_t> atoms;
    } cases[] = {
        {"a header cut short", {0x24}},               // form 1 without b1
        {"an argument cut short", {0x24, 0x60, 'a'}}, // three bytes announced, one there
        {"form 0 with a 4-byte header cut", {0x04, 0x00, 0x81}},
    };
    for (const Case& c : cases) {
        RecordingMonitor m;
        Engine e;
        e.AttachMonitor(&m);
        e.StartStream(1, c.atoms.data(), c.atoms.size());
        RunIdle(e, 0);
        SCOPED_TRACE(c.what);
        // The broken atom must not reach the monitor as a record; only the end record and one
        // message come.
        EXPECT_TRUE(m.Atoms().empty());
        ASSERT_EQ(m.Ends().size(), 1u);
        EXPECT_EQ(m.Ends()[0].argument, (std::vector<uint8_t>{(uint8_t)keldra::StreamEnd::Fault}));
        ASSERT_EQ(m.debug.size(), 1u);
        EXPECT_NE(m.debug[0].find("runs past the stream's end"), std::string::npos);
    }
}

// With a limit of 2 the first two levels open and the third is refused, so Dbg_Print does not run.
// The fault ends the whole stream, not just the level it happened in.
TEST_F(Machine, NestingDeeperThanTheLimitIsAFault) {
    keldra::EngineSettings settings;
    settings.nestingLimit = 2;
    Engine e(settings);
    e.AttachMonitor(&monitor);
    std::vector<uint8_t> atoms = Asm("Strm_Run_Nested {\n"
                                     "  Strm_Run_Nested {\n"
                                     "    Strm_Run_Nested {\n"
                                     "      Dbg_Print \"too deep\"\n"
                                     "    }\n"
                                     "  }\n"
                                     "}\n");
    e.StartStream(1, atoms.data(), atoms.size());
    RunIdle(e, 0);
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"stream 1: nested streams deeper than 2"}));
    EXPECT_EQ(monitor.Ends()[0].argument,
              (std::vector<uint8_t>{(uint8_t)keldra::StreamEnd::Fault}));
}

TEST_F(Machine, FillerBytesAreNoAtoms) {
    // Filler stands before, between and behind atoms; at the end of the stream it must not be
    // taken for a header cut short.
    Start(1, ".pad\nDbg_Print \"x\"\n.pad\n.pad\n");
    RunIdle(engine, 0);
    EXPECT_EQ(monitor.Atoms().size(), 1u);
    EXPECT_EQ(monitor.Ends().size(), 1u);
}

TEST_F(Machine, HiddenAndUnknownAtomsReachTheMonitorToo) {
    // 9/3 is written by number with two argument bytes. The engine needs only the length in its
    // header to get past it.
    Start(1, "Dbg_Checkpoint\n9/3 01 02\nDbg_Checkpoint 07\n");
    RunIdle(engine, 0);
    EXPECT_EQ(monitor.Trace(1), (std::vector<std::string>{KEY(ATOM_DBG_CHECKPOINT), "9/3",
                                                          KEY(ATOM_DBG_CHECKPOINT)}));
    // The second checkpoint lies behind the unknown atom, so a count of 2 shows that the stream
    // went on.
    EXPECT_EQ(engine.Counters().checkpoints, 2u);
}

TEST_F(Machine, PollTellsWhenItWantsToRunAgain) {
    Start(1, "Strm_Wait 250\nDbg_Print \"late\"\n");
    Start(2, "Dbg_Print \"early\"\n");
    // The result is a point in time, not a delay: the wait began at 1000, so 1000 + 250 = 1250.
    EXPECT_EQ(RunIdle(engine, 1000), 1250);
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"early"}));
    EXPECT_EQ(RunIdle(engine, 1249), 1250);
    EXPECT_EQ(monitor.debug.size(), 1u);
    // The deadline itself counts as reached: nothing happens at 1249, and at 1250 the stream goes
    // on. With no stream left there is no next time.
    EXPECT_EQ(RunIdle(engine, 1250), keldra::kNever);
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"early", "late"}));
}

TEST_F(Machine, APollRunsAtMostItsShareOfAtoms) {
    keldra::EngineSettings settings;
    settings.atomsPerPoll = 3;
    Engine e(settings);
    // The share is all that brings Poll back from this loop. Three atoms are label, jump, label,
    // and the result 0 says that the stream is ready to go on at once. Poll is called directly,
    // since this engine does not become idle.
    std::vector<uint8_t> atoms = Asm("Strm_Label 1\nStrm_Jump 1\n"); // runs for ever
    e.StartStream(1, atoms.data(), atoms.size());
    EXPECT_EQ(e.Poll(0), 0);
    EXPECT_EQ(e.Counters().atoms, 3u);
}

} // namespace
} // namespace keldratest
