// keldra's monitor port across the link: a real engine in this thread whose atoms go to the
// monitor without waiting, so that the engine's other streams run while vexlo holds one atom.
#include "keldra/monitorlink/engine_port.h"
#include "tests/monitorlink/link_fixture.h"
#include "tools/atomasm/assembler.h"

#include <poll.h>

namespace linktest {
namespace {

using EnginePort = LinkTest;

std::vector<uint8_t> Asm(const std::string& source) {
    static atomasm::Table table = [] {
        atomasm::Table t;
        std::string error;
        EXPECT_TRUE(atomasm::LoadTable(ATOM_TABLE_SOURCE, t, error)) << error;
        return t;
    }();
    atomasm::Program program;
    atomasm::Fault fault;
    EXPECT_TRUE(atomasm::Assemble(table, source, program, fault)) << fault.message;
    return program.stream;
}

constexpr uint16_t kRegSetNumber[2] = {1, 0};

bool SocketReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && poll(&p, 1, 0) > 0;
}

// A real engine with the port attached; the engine lets go of it before it goes.
class EngineWithPort : public LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp(); // the runtime folder first: the port looks for vexlo there at once
        port = std::make_unique<keldra::monitorlink::MonitorLinkPort>(engine);
        engine.AttachMonitor(port.get());
    }
    void TearDown() override {
        engine.AttachMonitor(nullptr);
        port.reset();
        LinkTest::TearDown();
    }
    // Runs the engine and the w16 loop of this thread until done() holds.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        keldra::Millis now = 0;
        return PumpUntil(
            [&] {
                port->Poll();
                engine.Poll(now += 10);
                return done();
            },
            timeoutMs);
    }
    keldra::Engine engine;
    std::unique_ptr<keldra::monitorlink::MonitorLinkPort> port;
};

TEST_F(EngineWithPort, OtherStreamsRunWhileVexloHoldsAnAtomAndTheHeldOneObeysItsVerdict) {
    ASSERT_TRUE(AwaitEngines(1));
    std::vector<uint8_t> held = Asm("Reg_Set_Number A, 5\nDbg_Print \"after\"\n");
    std::vector<uint8_t> other = Asm("Dbg_Print \"one\"\nDbg_Print \"two\"\nDbg_Print \"three\"\n");
    ASSERT_TRUE(engine.StartStream(1, held.data(), held.size()));
    ASSERT_TRUE(engine.StartStream(2, other.data(), other.size()));

    bool otherEndedWhileHeld = false;
    OnAtom = [&](const AtomRecord& record) -> uint32_t {
        if (record.streamId != 1 || record.protocol != kRegSetNumber[0] ||
            record.atom != kRegSetNumber[1])
            return ATOM_VERDICT_RUN;
        // vexlo's stop: its loop runs while the engine goes on with stream 2 to its end.
        EXPECT_GE(port->Held(), 1u);
        otherEndedWhileHeld = RunUntil([&] { return !engine.InProgress(2); });
        return ATOM_VERDICT_SKIP;
    };
    ASSERT_TRUE(RunUntil([&] { return engine.Streams() == 0 && port->Held() == 0; }));
    EXPECT_TRUE(otherEndedWhileHeld);
    EXPECT_EQ(engine.Counters().skipped, 1u);

    // The monitor saw stream 2 whole (with its end) before the held atom's verdict came back,
    // and stream 1 after it: the skipped atom, its text, its end.
    std::vector<std::string>& calls = Calls().calls;
    auto at = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    EXPECT_LT(at("atom 1/0 sid 1"), at("end sid 2"));
    EXPECT_LT(at("end sid 2"), at("atom 4/0 sid 1"));
    EXPECT_LT(at("debug three\r\n"), at("debug after\r\n"));
    EXPECT_LT(at("atom 4/0 sid 1"), at("end sid 1"));
    EXPECT_NE(at("end sid 1"), (long)calls.size());
}

TEST_F(EngineWithPort, AVexloThatGoesDuringAStopLetsTheHeldAtomRunAndTheEngineGoOnAlone) {
    ASSERT_TRUE(AwaitEngines(1));
    std::vector<uint8_t> atoms = Asm("Dbg_Print \"held\"\nReg_Set_Number A, 7\nReg_Load_Value A\n");
    ASSERT_TRUE(engine.StartStream(1, atoms.data(), atoms.size()));
    OnAtom = [&](const AtomRecord&) -> uint32_t {
        KeldraReleaseMonitor(); // vexlo shuts down under the stop; its verdict goes nowhere
        EXPECT_TRUE(RunUntil([&] { return engine.Streams() == 0; }));
        return ATOM_VERDICT_KILL;
    };
    ASSERT_TRUE(RunUntil([&] { return engine.Streams() == 0; }));
    EXPECT_FALSE(port->Link().Attached());
    EXPECT_EQ(port->Held(), 0u);
    EXPECT_EQ(engine.Counters().killed, 0u);
    EXPECT_EQ(engine.Counters().atoms, 3u); // all of them ran, unmonitored after the first
    EXPECT_EQ(Calls().calls, (std::vector<std::string>{"atom 4/0 sid 1"}));
}

TEST_F(EnginePort, WhileAnAtomWaitsForItsVerdictEveryAtomGoesOver) {
    uint32_t pairs[16] = {1u | 6u << 16}; // a breakpoint on 1/6
    KeldraMonitorNeeds(0, 1, 0, pairs);
    EngineLink link;
    ASSERT_TRUE(AwaitEngines(1));
    link.Poll();
    std::vector<std::pair<uint32_t, uint32_t>> verdicts;
    link.OnVerdict([&](uint32_t ticket, uint32_t verdict) {
        verdicts.push_back({ticket, verdict});
    });
    EXPECT_EQ(link.Send(Record(1, 3, 3)), 0u); // certainly 0: no round trip
    OnAtom = [](const AtomRecord&) -> uint32_t { return ATOM_VERDICT_SKIP; };
    uint32_t ticket = link.Send(Record(1, 1, 6));
    ASSERT_NE(ticket, 0u);
    EXPECT_EQ(link.Open(), 1u);
    // vexlo may open a stop for it: until its verdict is back nothing is certain.
    EXPECT_TRUE(link.Wants(1, 3, 3));
    ASSERT_TRUE(PumpUntil([&] {
        link.Poll();
        return !verdicts.empty();
    }));
    EXPECT_EQ(verdicts, (std::vector<std::pair<uint32_t, uint32_t>>{{ticket, ATOM_VERDICT_SKIP}}));
    EXPECT_EQ(link.Open(), 0u);
    EXPECT_FALSE(link.Wants(1, 3, 3));
}

// Frames that arrived together with a held one are delivered inside the stop, not after it:
// no more bytes come on their socket to say that they are there.
TEST_F(EnginePort, FramesBehindAHeldAtomReachTheStopsOwnLoop) {
    RawPeer peer;
    ASSERT_TRUE(AwaitEngines(1));
    bool secondInsideTheFirst = false;
    OnAtom = [&](const AtomRecord& record) -> uint32_t {
        if (record.streamId == 1)
            secondInsideTheFirst = PumpUntil([] { return Calls().atoms.size() == 2; }, 3000);
        return ATOM_VERDICT_RUN;
    };
    std::vector<uint8_t> both;
    AppendAtom(both, 1, Record(1, 2, 2));
    AppendAtom(both, 2, Record(2, 2, 2));
    peer.Send(both); // one write: the monitor reads them at once
    EXPECT_EQ(peer.AwaitVerdict(2), ATOM_VERDICT_RUN);
    EXPECT_EQ(peer.AwaitVerdict(1), ATOM_VERDICT_RUN);
    EXPECT_TRUE(secondInsideTheFirst);
}

// While vexlo needs nothing, the engine counts atoms off without asking the port; a trace that
// vexlo turns on is seen from the engine's next Poll, not thousands of atoms later.
TEST_F(EngineWithPort, ATraceTurnedOnWhileNothingIsWantedIsSeenAfterTheNextPoll) {
    uint32_t none[16] = {};
    KeldraMonitorNeeds(0, 0, 0, none);
    ASSERT_TRUE(AwaitEngines(1));
    port->Poll();
    std::vector<uint8_t> stream = Asm("Reg_Set_Number A, 1\nReg_Set_Number A, 2\n");
    ASSERT_TRUE(engine.StartStream(1, stream.data(), stream.size()));
    ASSERT_TRUE(engine.Step(0)); // the first atom, not wanted
    EXPECT_EQ(port->Link().Counters().roundTrips, 0u);
    EXPECT_GT(port->unwantedAtoms, 0u);

    KeldraMonitorNeeds(1, 0, 0, none);
    ASSERT_TRUE(PumpUntil([&] { return SocketReadable(port->Link().Fd()); }));
    port->Poll();
    ASSERT_TRUE(RunUntil([&] { return Calls().atoms.size() >= 1; }));
    EXPECT_EQ(Calls().atoms[0].argument, (std::vector<uint8_t>{0, 2}));
}

// A monitor that begins to list streams hears of one already in a long wait at once, from the
// poll that reads its needs (no atom of it runs for that), and of a ready one at its next atom;
// the waiting one then ends in its wait, its end after its notice.
TEST_F(EngineWithPort, StreamsAlreadyWaitingAreToldAsSoonAsTheMonitorListsStreams) {
    uint32_t none[16] = {};
    KeldraMonitorStreams(0);
    KeldraMonitorNeeds(0, 0, 0, none);
    ASSERT_TRUE(AwaitEngines(1));
    port->Poll();
    std::vector<uint8_t> waits = Asm("Strm_Wait 100000\n");
    std::vector<uint8_t> ready = Asm("Reg_Set_Number A, 1\nReg_Set_Number A, 2\n");
    ASSERT_TRUE(engine.StartStream(3, waits.data(), waits.size()));
    ASSERT_TRUE(engine.Step(0)); // into its wait
    ASSERT_TRUE(engine.StartStream(4, ready.data(), ready.size()));
    uint64_t atoms = engine.Counters().atoms;

    KeldraMonitorStreams(1);
    ASSERT_TRUE(PumpUntil([&] { return SocketReadable(port->Link().Fd()); }));
    port->Poll();
    ASSERT_TRUE(PumpUntil([&] { return Calls().atoms.size() == 1; }));
    EXPECT_EQ(engine.Counters().atoms, atoms); // told without a step
    EXPECT_EQ(Calls().atoms[0].streamId, 3u);
    EXPECT_EQ(Calls().atoms[0].eventKind, (uint32_t)ATOM_EVENT_LIVE);
    EXPECT_EQ(Calls().atoms[0].protocol, 0);
    EXPECT_EQ(Calls().atoms[0].argument, std::vector<uint8_t>{});
    EXPECT_NE(Calls().atoms[0].sourceStream, 0u);

    // The ready stream tells its start with its first atom, once; the waiting one is not told
    // again, and its end comes when its wait is over.
    keldra::Millis now = 0;
    auto of = [](const std::string& sid) {
        std::vector<std::string> calls;
        for (const std::string& c : Calls().calls)
            if (c.ends_with(sid)) calls.push_back(c);
        return calls;
    };
    ASSERT_TRUE(PumpUntil([&] {
        port->Poll();
        engine.Poll(now += 50000);
        return !of("sid 3").empty() && of("sid 3").back() == "end sid 3" && !of("sid 4").empty() &&
               of("sid 4").back() == "end sid 4";
    }));
    EXPECT_EQ(of("sid 3"), (std::vector<std::string>{"atom 0/0 sid 3", "end sid 3"}));
    EXPECT_EQ(of("sid 4").front(), "atom 1/0 sid 4");
    EXPECT_EQ(Calls().atoms[1].eventKind, (uint32_t)ATOM_EVENT_RAN); // its start, not held
    KeldraMonitorStreams(0);
}

// A trace faster than vexlo shows it: while vexlo takes nothing, the traced stream waits for
// room in the link instead of filling it without end (or losing the monitor for being fast), and
// the engine's Poll never waits; once vexlo reads again, every record arrives, once and in order.
TEST_F(EngineWithPort, ATraceThatOutrunsVexloWaitsForRoomAndLosesNothing) {
    uint32_t none[16] = {};
    KeldraMonitorNeeds(1, 0, 0, none);
    ASSERT_TRUE(AwaitEngines(1));
    port->Poll();
    constexpr int kPasses = 3000; // 12000 atoms of more than 1 KiB each: 12 MiB of frames
    std::string source = "Reg_Set_Text B \"" + std::string(1000, 'x') +
                         "\"\nReg_Set_Number A, 0\nStrm_Label 1\n  Reg_Add A, 1\n"
                         "  Reg_Compare A, " +
                         std::to_string(kPasses) +
                         "\n  Strm_Jump_If 2\nStrm_Jump 1\nStrm_Label 2\n";
    std::vector<uint8_t> stream = Asm(source);
    ASSERT_TRUE(engine.StartStream(1, stream.data(), stream.size()));
    // vexlo is busy: nobody pumps its loop.
    size_t most = 0;
    for (int i = 0; i < 200 && port->Held() == 0; i++) {
        engine.Poll(0);
        port->Poll();
        most = std::max(most, port->Link().Unsent());
    }
    EXPECT_EQ(port->Held(), 1u) << "the traced stream waits for room";
    EXPECT_TRUE(engine.InProgress(1));
    EXPECT_TRUE(port->Link().Attached());
    EXPECT_LE(most, (size_t)(1 << 20) + 65536 + 8);
    // vexlo reads again.
    ASSERT_TRUE(
        RunUntil([&] { return !engine.InProgress(1) && port->Link().Unshown() == 0; }, 60000));
    EXPECT_TRUE(port->Link().Attached());
    const std::vector<SeenAtom>& seen = Calls().atoms;
    // Three atoms before the loop, four a pass but the last (it jumps out past Strm_Jump and
    // Strm_Label 2), and the end record.
    ASSERT_EQ(seen.size(), 3u + 4u * kPasses - 1u + 1u);
    int adds = 0;
    for (const SeenAtom& a : seen)
        adds += a.protocol == 1 && a.atom == 6;
    EXPECT_EQ(adds, kPasses);
    EXPECT_EQ(seen.back().eventKind, (uint32_t)ATOM_EVENT_STREAM_END);
}

} // namespace
} // namespace linktest
