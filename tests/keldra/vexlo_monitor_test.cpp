// The real engine under vexlo's own ATOMCALLBACK, DEBUGMESSAGECALLBACK and CIRCDUMPCALLBACK:
// a stop that holds one stream while others run, Skip, Kill, the nested trace, and the
// circular dump of a ring that has wrapped.
#include "vexlo_fixture.h"

#include "atoms/atomnumbers.h"
#include "fixture.h"
#include "w16/testing.h"

namespace keldratest {
namespace {

TEST_F(VexloMonitor, ABreakpointHoldsItsStreamWhileOtherStreamsRun) {
    BreakOn(ATOM_RAW_FLAG_PROTOCOL, ATOM_RAW_FLAG_ATOM);
    Start(1, "Raw_Flag yes\nDbg_Print \"one, after the stop\"\n");
    Start(2, "Dbg_Print \"two a\"\nDbg_Print \"two b\"\n");
    bool checked = false;
    Plan([&] {
        // The client's loop goes on while the dialog waits: another stream runs to its end.
        engine.Poll(0);
        EXPECT_EQ(StepState, Waiting);
        EXPECT_EQ(SteppedStreamId, 1u);
        EXPECT_TRUE(Logged("two a"));
        EXPECT_TRUE(Logged("two b"));
        EXPECT_FALSE(Logged("one, after the stop"));
        EXPECT_TRUE(engine.InProgress(1));
        EXPECT_FALSE(engine.InProgress(2));
        checked = true;
    });
    PlanPress(SINGLESTEP_GO);
    Run();
    EXPECT_TRUE(checked);
    std::vector<std::string> lines = LogLines();
    auto at = [&](const char* text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    EXPECT_LT(at("two b"), at("one, after the stop"));
    EXPECT_LT(at("one, after the stop"), (long)lines.size());
    EXPECT_EQ(Session->lines[at("two a")]->colour, (COLORREF)LOG_BLUE);
    EXPECT_EQ(StepState, Idle);
    EXPECT_EQ(SingleStepDialog, 0);
    EXPECT_EQ(engine.Streams(), 0u);
}

TEST_F(VexloMonitor, SkipLeavesTheRegisterAsItWas) {
    struct Case {
        int button;
        const char* after;
    } cases[] = {{SINGLESTEP_SKIP, "Reg A: 7 \"\""}, {SINGLESTEP_STEP, "Reg A: 9 \"\""}};
    uint32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        BreakOn(ATOM_REG_ADD_PROTOCOL, ATOM_REG_ADD_ATOM);
        Start(++id, "Reg_Set_Number A, 7\nReg_Add A, 2\nDbg_Print_Regs A\n");
        std::vector<std::string> shown;
        Plan([&] { shown.push_back(Field(SINGLESTEP_REGISTER(0))); });
        PlanPress(c.button);
        // The next atom of the stepped stream stops too; it shows what the button left.
        Plan([&] { shown.push_back(Field(SINGLESTEP_REGISTER(0))); });
        PlanPress(SINGLESTEP_GO);
        Run();
        EXPECT_TRUE(Logged(c.after));
        EXPECT_EQ(shown, (std::vector<std::string>{"7", c.button == SINGLESTEP_SKIP ? "7" : "9"}));
        EXPECT_EQ(StepState, Idle);
    }
}

TEST_F(VexloMonitor, KillEndsTheStreamWithItsEndRecordAndTheControllerIsIdle) {
    Session->atomTrace = 1;
    BreakOn(ATOM_DBG_PRINT_PROTOCOL, ATOM_DBG_PRINT_ATOM);
    Start(5, "Reg_Set_Value 1\nDbg_Print \"never\"\nDbg_Print \"never either\"\n");
    Start(6, "Reg_Set_Value 2\nDbg_Print_Value 6\n");
    PlanPress(SINGLESTEP_KILL);
    Run();
    EXPECT_FALSE(Logged("never"));
    EXPECT_FALSE(Logged("never either"));
    EXPECT_TRUE(Logged("6: 2")); // the other stream went on
    EXPECT_EQ(engine.Counters().killed, 1u);
    EXPECT_EQ(engine.Streams(), 0u);
    // The end record came with the killed stream's id and closed the controller's stop.
    EXPECT_TRUE(Logged("strm_done <2>"));
    EXPECT_EQ(StepState, Idle);
    EXPECT_EQ(SingleStepDialog, 0);
    EXPECT_EQ(SingleStepThunk, nullptr);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart);
}

TEST_F(VexloMonitor, ANestedStreamIsTracedOneLevelDeeper) {
    Session->atomTrace = 1;
    Session->atomDump = 1;
    size_t before = LogLineCount();
    Start(3, "Strm_Run_Nested {\n"
             "  Dbg_Print \"in\"\n"
             "  Strm_Run_Nested {\n"
             "    Raw_Flag yes\n"
             "  }\n"
             "}\n"
             "Dbg_Print \"out\"\n");
    Run();
    std::vector<std::string> lines = LogLines();
    lines.erase(lines.begin(), lines.begin() + (long)before);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         // The atom that runs the nested stream, with its stream listed deeper.
                         "strm_run_nested",
                         "  dbg_print \"in\"",
                         "  strm_run_nested",
                         "    raw_flag <yes>",
                         "",
                         "",
                         // Then the nested atoms as they run, each handed over by the engine.
                         "dbg_print \"in\"",
                         "in",
                         "strm_run_nested",
                         "  raw_flag <yes>",
                         "",
                         "raw_flag <yes>",
                         "dbg_print \"out\"",
                         "out",
                         "strm_done <0>",
                         "",
                     }));
}

// The dump callback: each record as handed over, and the log lines it gave.
struct Handed {
    std::vector<uint8_t> record, continuation;
    std::vector<std::string> lines;
};
std::vector<Handed> handed;

class VexloDump : public VexloMonitor {
  protected:
    // Each listing on its own: the decoder's carried state starts afresh, as for the copy.
    static std::vector<std::string> Listing(const uint8_t* record, const uint8_t* continuation) {
        IndentLevel = 0;
        CurrentProtocol = NestedProtocol = 0;
        size_t before = LogLineCount();
        CIRCDUMPCALLBACK(record, continuation);
        std::vector<std::string> all = LogLines();
        return std::vector<std::string>(all.begin() + (long)before,
                                        all.begin() + (long)LogLineCount());
    }
    static void Noting(const uint8_t* record, const uint8_t* continuation) {
        Handed h;
        h.record.assign(record, record + CIRCDUMP_RECORD_DATA + (record[10] | record[11] << 8));
        if (continuation)
            h.continuation.assign(continuation, continuation + CIRCDUMP_CONTINUATION_DATA +
                                                    (continuation[4] | continuation[5] << 8));
        h.lines = Listing(record, continuation);
        handed.push_back(std::move(h));
    }
};

TEST_F(VexloDump, AWrappedRingListsOldestFirstAndAWrappedPacketAsIfWhole) {
    Session->hexDump = 1;
    Session->atomDump = 1;
    handed.clear();
    // A small ring and a session that fills it several times over, with packets of many sizes.
    keldra::EngineSettings settings;
    settings.captureBytes = 500;
    keldra::Engine small(settings);
    engine.AttachMonitor(nullptr);
    small.AttachMonitor(&keldra::LocalMonitor());
    std::vector<keldra::ScenarioPacket> scenario;
    for (int i = 0; i < 9; ++i) {
        std::string text(static_cast<size_t>(3 + 7 * i), static_cast<char>('a' + i));
        scenario.push_back({"", StreamPayload("at", 100 + i,
                                              Asm("Dbg_Print \"" + text + "\"\nLink_Send XS 0" +
                                                  std::to_string(i) + "\n"))});
    }
    keldra::Service service(scenario);
    keldra::Millis now = 0;
    service.Open(now);
    small.Connect(now);
    for (int round = 0; round < 20; ++round) {
        Shuttle(EndOf(small, now), EndOf(service, now));
        RunIdle(small, now);
    }
    ASSERT_EQ(service.Heard().size(), 9u);
    // The client goes on sending streams until a packet that carries one falls across the
    // ring's end.
    const keldra::CaptureRing& ring = small.Capture();
    auto carriesStream = [](const std::vector<uint8_t>& record, const std::vector<uint8_t>& rest) {
        uint16_t kind = record[8] | record[9] << 8;
        std::vector<uint8_t> packet(record.begin() + CIRCDUMP_RECORD_DATA, record.end());
        if (!rest.empty())
            packet.insert(packet.end(), rest.begin() + CIRCDUMP_CONTINUATION_DATA, rest.end());
        return (kind == keldra::kCapturePacketIn || kind == keldra::kCapturePacketOut) &&
               packet.size() > 10 && packet[7] == keldra::kData && packet[8] == 'a' &&
               packet[9] == 't';
    };
    auto wrappedStream = [&] {
        for (const keldra::CaptureRing::Piece& p : ring.Snapshot())
            if (!p.continuation.empty() && carriesStream(p.record, p.continuation)) return true;
        return false;
    };
    for (int i = 0; i < 40 && !wrappedStream(); ++i) {
        std::vector<uint8_t> send = Asm("Link_Send at 00 00 01 F4 {\n"
                                        "  Dbg_Print \"" +
                                        std::string((size_t)i % 7 + 1, 'x') +
                                        "\"\n"
                                        "}\n");
        small.StartStream(500, send.data(), send.size());
        RunIdle(small, now);
        Shuttle(EndOf(small, now), EndOf(service, now));
    }
    ASSERT_GT(ring.Added(), ring.Records()); // old records have given way
    DIAGDUMPTOCALLER(Noting);
    std::vector<keldra::CaptureRing::Piece> pieces = ring.Snapshot();
    ASSERT_EQ(handed.size(), pieces.size());
    // The oldest surviving record comes first: its number follows the last one that went.
    uint32_t first = handed[0].record[0] | handed[0].record[1] << 8 | handed[0].record[2] << 16 |
                     (uint32_t)handed[0].record[3] << 24;
    EXPECT_EQ(first, ring.Added() - ring.Records() + 1);

    size_t wrapped = handed.size();
    for (size_t i = 0; i < handed.size(); ++i) {
        EXPECT_EQ(handed[i].record, pieces[i].record);
        EXPECT_EQ(handed[i].continuation, pieces[i].continuation);
        if (!handed[i].continuation.empty() &&
            carriesStream(handed[i].record, handed[i].continuation))
            wrapped = i;
    }
    ASSERT_LT(wrapped, handed.size()) << "no stream packet crosses the ring's end";
    const Handed& h = handed[wrapped];
    ASSERT_FALSE(h.lines.empty());
    EXPECT_EQ(h.lines[0].rfind("Circ: ", 0), 0u) << h.lines[0];
    EXPECT_TRUE(std::any_of(h.lines.begin(), h.lines.end(), [](const std::string& line) {
        return line.rfind("dbg_print \"x", 0) == 0; // the stream it carries, listed
    }));

    // The same packet in one piece is listed line for line alike.
    std::vector<uint8_t> whole(h.record.begin(), h.record.end());
    whole.insert(whole.end(), h.continuation.begin() + CIRCDUMP_CONTINUATION_DATA,
                 h.continuation.end());
    size_t count = whole.size() - CIRCDUMP_RECORD_DATA;
    whole[CIRCDUMP_RECORD_COUNT] = static_cast<uint8_t>(count & 0xFF);
    whole[CIRCDUMP_RECORD_COUNT + 1] = static_cast<uint8_t>(count >> 8);
    EXPECT_EQ(Listing(whole.data(), nullptr), h.lines);
    small.AttachMonitor(nullptr);
}

} // namespace
} // namespace keldratest
