// The fast path: vexlo tells the engines what it needs to see, and an engine skips the round
// trip only for atoms whose answer is certainly 0 with nothing shown, so what the user sees is
// the same with and without it.
#include "tests/monitorlink/link_fixture.h"

namespace linktest {
namespace {

using FastPath = LinkTest;

constexpr uint32_t Pair(uint16_t protocol, uint16_t atom) {
    return (uint32_t)protocol | (uint32_t)atom << 16;
}

struct NeedsCase {
    const char* name;
    uint16_t trace, singleStep, stopOpen;
    std::vector<uint32_t> breakpoints; // the rest of the 16 entries empty
    uint32_t eventKind;
    uint16_t protocol, atom;
    bool wanted;
};

TEST_F(FastPath, AnAtomGoesOverOnlyWhenItsAnswerOrATraceLineMayDependOnIt) {
    std::vector<uint32_t> full(16, Pair(9, 9));
    const NeedsCase cases[] = {
        {"trace on", 1, 0, 0, {}, 1, 1, 1, true},
        {"trace on, a stream's end", 1, 0, 0, {}, 2, 0, 0, true},
        {"nothing asked", 0, 0, 0, {Pair(1, 1)}, 1, 1, 1, false},
        {"single step, no breakpoint there", 0, 1, 0, {Pair(1, 2)}, 1, 1, 1, false},
        {"single step, a breakpoint atom", 0, 1, 0, {Pair(1, 2)}, 1, 1, 2, true},
        {"breakpoint pairs compare protocol and atom", 0, 1, 0, {Pair(2, 1)}, 1, 1, 2, false},
        {"single step, a stream's end while idle", 0, 1, 0, {Pair(1, 2)}, 2, 1, 2, false},
        {"single step, a stop open", 0, 1, 1, {}, 1, 3, 3, true},
        {"a stop open, a stream's end", 0, 1, 1, {}, 2, 0, 0, true},
        {"a stop open without single step", 0, 0, 1, {}, 1, 3, 3, false},
        {"0/0 while an entry is empty", 0, 1, 0, {Pair(1, 2)}, 1, 0, 0, true},
        {"0/0 with all 16 entries taken", 0, 1, 0, full, 1, 0, 0, false},
    };
    EngineLink link;
    ASSERT_TRUE(AwaitEngines(1));
    for (const NeedsCase& c : cases) {
        uint32_t pairs[16] = {};
        std::copy(c.breakpoints.begin(), c.breakpoints.end(), pairs);
        KeldraMonitorNeeds(c.trace, c.singleStep, c.stopOpen, pairs);
        link.Poll(); // the needs are in its socket already
        EXPECT_EQ(link.Wants(c.eventKind, c.protocol, c.atom), c.wanted) << c.name;
    }
}

TEST_F(FastPath, UntilVexloHasSaidEveryAtomGoesOver) {
    EngineLink link;
    ASSERT_TRUE(AwaitEngines(1));
    link.Poll();
    EXPECT_TRUE(link.Wants(1, 1, 1));
    EXPECT_TRUE(link.Wants(2, 0, 0));
}

TEST_F(FastPath, AfterADebugTextAtomsGoOverUntilItHasBeenShown) {
    uint32_t none[16] = {};
    KeldraMonitorNeeds(0, 0, 0, none);
    EngineLink link;
    ASSERT_TRUE(AwaitEngines(1));
    link.Poll();
    EXPECT_FALSE(link.Wants(1, 1, 1));
    link.Debug("shown first");
    EXPECT_TRUE(link.Wants(1, 1, 1)); // vexlo may change its mind while it shows the text
    ASSERT_TRUE(PumpUntil([] { return Calls().calls.size() == 1; }));
    EXPECT_FALSE(link.Wants(1, 1, 1));
}

// A monitor that lists streams sees each one's first atom and its end, and nothing between,
// with nothing else to see; without the flag it sees neither; with the trace on the first atom
// goes as a trace line, not a second time.
TEST_F(FastPath, AMonitorThatListsStreamsSeesTheirStartsAndEndsOnly) {
    struct Case {
        const char* name;
        uint16_t trace, streams;
        bool startShown;                // StreamStarted sends the atom as the start
        std::vector<std::string> calls; // what vexlo's callbacks see
    };
    const Case cases[] = {
        {"streams asked", 0, 1, true, {"atom 1/1 sid 7", "end sid 7"}},
        {"streams not asked", 0, 0, false, {}},
        {"streams asked with the trace on",
         1,
         1,
         false,
         {"atom 1/1 sid 7", "atom 1/2 sid 7", "end sid 7"}},
    };
    uint32_t none[16] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeldraMonitorStreams(c.streams);
        KeldraMonitorNeeds(c.trace, 0, 0, none);
        EngineLink link;
        ASSERT_TRUE(AwaitEngines(1));
        link.Poll();
        EXPECT_EQ(link.StreamStarted(Record(7, 1, 1)), c.startShown);
        if (!c.startShown && link.Wants(1, 1, 1)) link.Atom(Record(7, 1, 1));
        if (c.startShown) {
            ASSERT_TRUE(PumpUntil([] { return Calls().calls.size() == 1; }));
        }
        link.Poll();
        if (link.Wants(1, 1, 2)) link.Atom(Record(7, 1, 2));
        link.StreamEnded(EndRecord(7));
        link.SendBatch();
        if (!c.calls.empty()) {
            ASSERT_TRUE(PumpUntil([&] { return Calls().calls.size() == c.calls.size(); }));
        }
        PumpUntil([] { return false; }, 100); // nothing more comes
        EXPECT_EQ(Calls().calls, c.calls);
        if (c.streams && !c.trace) {
            ASSERT_EQ(Calls().atoms.size(), 2u);
            EXPECT_EQ(Calls().atoms[0].eventKind, (uint32_t)ATOM_EVENT_RAN); // listed, not held
            EXPECT_EQ(Calls().atoms[1].eventKind, (uint32_t)ATOM_EVENT_STREAM_END);
            EXPECT_EQ(link.Counters().streamNotices, 2u);
            EXPECT_EQ(link.Counters().roundTrips, 0u);
        }
        Calls() = Seen{};
    }
    KeldraMonitorStreams(0);
}

TEST_F(FastPath, EveryEngineIsToldOfEveryChange) {
    EngineLink a, b;
    ASSERT_TRUE(AwaitEngines(2));
    uint32_t pairs[16] = {Pair(4, 4)};
    KeldraMonitorNeeds(0, 1, 0, pairs);
    for (EngineLink* link : {&a, &b}) {
        link->Poll();
        EXPECT_FALSE(link->Wants(1, 4, 3));
        EXPECT_TRUE(link->Wants(1, 4, 4));
    }
    KeldraMonitorNeeds(0, 1, 1, pairs);
    for (EngineLink* link : {&a, &b}) {
        link->Poll();
        EXPECT_TRUE(link->Wants(1, 4, 3));
    }
}

// A small single-step controller in vexlo's manner, which tells the link what it needs after
// every change, as vexlo's does. Its log is what the user would see. Debug texts that read
// "trace on", "trace off" or "single step on" switch that option, as a user might at the moment
// the text shows. After its script the user presses Step at every stop.
struct Controller {
    bool trace = false, singleStep = true, open = false;
    uint32_t stepped = 0;
    uint32_t pairs[16] = {Pair(1, 5), Pair(1, 17)};
    std::vector<std::string> script; // what the user does at each stop, in turn
    size_t next = 0;
    std::vector<std::string> log;

    void Tell() { KeldraMonitorNeeds(trace, singleStep, open, pairs); }

    uint32_t Atom(const AtomRecord& r) {
        std::string name = std::to_string(r.protocol) + "/" + std::to_string(r.atom) + " sid " +
                           std::to_string(r.streamId);
        if (trace) log.push_back((r.eventKind == 2 ? "end " : "trace ") + name);
        if (r.eventKind == ATOM_EVENT_RAN) return 0; // shown, never held
        if (!singleStep) return 0;
        if (r.eventKind == 2) {
            if (open && r.streamId == stepped) {
                open = false;
                log.push_back("dialog closes");
                Tell();
            }
            return 0;
        }
        if (!open) {
            bool hit = false;
            for (uint32_t p : pairs)
                hit |= p == Pair(r.protocol, r.atom);
            if (!hit) return 0;
            open = true;
            stepped = r.streamId;
            Tell();
        }
        if (r.streamId != stepped) return 0;
        log.push_back("stop " + name);
        std::string action = next < script.size() ? script[next++] : "step";
        if (action == "skip") return 1;
        if (action == "trace") trace = !trace;
        if (action == "single step off") singleStep = false;
        if (action == "go" || action == "single step off") open = false;
        if (action != "step" && action != "skip") Tell();
        return 0;
    }

    void Debug(const std::string& text) {
        log.push_back("debug " + text);
        if (text == "trace on" || text == "trace off") trace = text == "trace on";
        if (text == "single step on") singleStep = true;
        Tell();
    }
};

// Two streams of 40 atoms each, interleaved, with a few debug texts.
void Workload(EngineLink& link, std::vector<uint32_t>& results) {
    for (int i = 0; i < 40; ++i) {
        for (uint32_t sid : {1u, 2u}) {
            uint16_t atom = (uint16_t)(1 + (i * 3 + sid) % 24);
            results.push_back(link.Atom(Record(sid, 1, atom)));
        }
        if (i == 12) link.Debug("trace on");
        if (i == 15) link.Debug("trace off");
        if (i == 20) link.Debug("single step on");
        if (i == 30) link.Debug("plain text");
    }
    link.StreamEnded(EndRecord(1));
    link.StreamEnded(EndRecord(2));
}

TEST_F(FastPath, TheUserSeesTheSameWithAndWithoutIt) {
    const std::vector<std::string> script = {"step", "skip",  "trace", "step",           "go",
                                             "step", "trace", "go",    "single step off"};
    struct Run {
        std::vector<std::string> log;
        std::vector<uint32_t> results;
        EngineLinkCounters counters;
    };
    auto run = [&](bool fastPath) {
        // Its debug texts change vexlo's mind while the engine goes on; only the skip is compared.
        EngineLinkOptions options;
        options.fastPath = fastPath;
        options.traceWithoutWait = false;
        Controller controller;
        controller.script = script;
        controller.Tell();
        OnAtom = [&](const AtomRecord& r) { return controller.Atom(r); };
        Run out;
        EngineThread engine([&](EngineLink& link) { Workload(link, out.results); }, {}, options);
        OnDebug = [&](const char* text) { controller.Debug(text); };
        EXPECT_TRUE(PumpUntil([&] { return engine.WorkDone(); }));
        out.counters = engine.Counters();
        out.log = controller.log;
        Calls() = Seen{};
        OnAtom = nullptr;
        OnDebug = nullptr;
        return out;
    };
    Run slow = run(false);
    Run fast = run(true);
    EXPECT_EQ(fast.log, slow.log);
    EXPECT_EQ(fast.results, slow.results);
    EXPECT_EQ(slow.counters.skipped, 0u);
    EXPECT_GT(fast.counters.skipped, 0u);
    EXPECT_LT(fast.counters.roundTrips, slow.counters.roundTrips);
    // The run did what the script says: stops, trace lines, a skip.
    EXPECT_NE(std::find(slow.log.begin(), slow.log.end(), "dialog closes"), slow.log.end());
    EXPECT_NE(std::count_if(slow.log.begin(), slow.log.end(),
                            [](const std::string& l) { return l.rfind("trace ", 0) == 0; }),
              0);
    EXPECT_NE(std::find(slow.results.begin(), slow.results.end(), 1u), slow.results.end());
}

// Two streams with the trace on from the start, stopping at breakpoints: what changes vexlo's
// needs happens at stops, which the engine waits out, so traced atoms sent without a wait show
// exactly as they would after a round trip each.
TEST_F(FastPath, TracedAtomsSentWithoutAWaitShowAsWithARoundTripEach) {
    auto run = [&](bool traceWithoutWait) {
        Controller controller;
        controller.trace = true;
        controller.script = {"step", "skip", "go", "step", "trace", "step", "go"};
        controller.Tell();
        OnAtom = [&](const AtomRecord& r) { return controller.Atom(r); };
        std::vector<uint32_t> results;
        EngineLinkOptions options;
        options.traceWithoutWait = traceWithoutWait;
        EngineThread engine(
            [&](EngineLink& link) {
                for (int i = 0; i < 60; ++i)
                    for (uint32_t sid : {1u, 2u})
                        results.push_back(
                            link.Atom(Record(sid, 1, (uint16_t)(1 + (i + sid) % 20))));
                link.StreamEnded(EndRecord(1));
                link.StreamEnded(EndRecord(2));
            },
            {}, options);
        EXPECT_TRUE(PumpUntil([&] { return engine.WorkDone(); }));
        EngineLinkCounters counters = engine.Counters();
        Calls() = Seen{};
        OnAtom = nullptr;
        return std::make_tuple(controller.log, results, counters);
    };
    auto [waitedLog, waitedResults, waited] = run(false);
    auto [shownLog, shownResults, shown] = run(true);
    EXPECT_EQ(shownLog, waitedLog);
    EXPECT_EQ(shownResults, waitedResults);
    EXPECT_EQ(waited.shown, 0u);
    EXPECT_GT(shown.shown, 0u);
    EXPECT_LT(shown.roundTrips, waited.roundTrips);
    EXPECT_NE(std::find(waitedLog.begin(), waitedLog.end(), "dialog closes"), waitedLog.end());
}

// A breakpoint set while traced atoms go without a wait: an atom the engine sent before it read
// the new needs is shown and runs; from its next read on, the breakpoint atom waits again.
TEST_F(FastPath, AnAtomSentBeforeTheEngineLearnsOfABreakpointIsShownNotHeld) {
    uint32_t none[16] = {};
    KeldraMonitorNeeds(1, 1, 0, none);
    EngineLink link;
    ASSERT_TRUE(AwaitEngines(1));
    link.Poll();
    EXPECT_EQ(link.Send(Record(7, 1, 5)), 0u); // answered 0 at once
    uint32_t pairs[16] = {Pair(1, 5)};
    KeldraMonitorNeeds(1, 1, 0, pairs); // vexlo sets the breakpoint now
    ASSERT_TRUE(PumpUntil([] { return Calls().atoms.size() == 1; }));
    EXPECT_EQ(Calls().atoms[0].eventKind, (uint32_t)ATOM_EVENT_RAN);
    EXPECT_NE(link.Send(Record(7, 1, 5)), 0u); // it reads the needs first, and waits now
    ASSERT_TRUE(PumpUntil([] { return Calls().atoms.size() == 2; }));
    EXPECT_EQ(Calls().atoms[1].eventKind, 1u);
}

} // namespace
} // namespace linktest
