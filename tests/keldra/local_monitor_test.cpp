// The monitor side in this process: registration, the callbacks reached through it, release,
// and DIAGDUMPTOCALLER over the engines attached to it.
#include "fixture.h"

namespace keldratest {
namespace {

// The callbacks are plain functions with no context pointer, so what they see goes into these
// globals; SetUp empties them before each test.
std::vector<Seen> records;
std::vector<std::string> messages;
uint32_t verdict = ATOM_VERDICT_RUN;
std::vector<uint16_t> dumpedCounts;

// The end record gets 0 whatever verdict holds, as there is no atom left to decide on.
uint32_t AtomSeen(const AtomRecord* record) {
    records.push_back(Copy(*record));
    return record->eventKind == ATOM_EVENT_STREAM_END ? 0 : verdict;
}
uint16_t MessageSeen(uint16_t, const char* text) {
    messages.push_back(text);
    return 1;
}
// The continuation may be null and then adds nothing; otherwise its own count at byte 4 is added
// to that of the record.
void DumpSeen(const uint8_t* record, const uint8_t* continuation) {
    dumpedCounts.push_back(static_cast<uint16_t>(record[CIRCDUMP_RECORD_COUNT] +
                                                 (continuation ? continuation[4] : 0)));
}

class Local : public ::testing::Test {
  protected:
    void SetUp() override {
        records.clear();
        messages.clear();
        dumpedCounts.clear();
        verdict = ATOM_VERDICT_RUN;
    }
    // The registration outlives a test body, so it is taken back here. The first test has released
    // already, so a second release must do no harm. Engines local to a test are destroyed before
    // this runs.
    void TearDown() override { KeldraReleaseMonitor(); }
    // Drives the engine until it is idle at time 0, so the caller can check results at once.
    void Run(keldra::Engine& engine, uint32_t id, const std::string& source) {
        std::vector<uint8_t> atoms = Asm(source);
        engine.StartStream(id, atoms.data(), atoms.size());
        RunIdle(engine, 0);
    }
    const CallbackTable table{MessageSeen, nullptr, AtomSeen};
};

TEST_F(Local, RegisteredCallbacksSeeTheEngine) {
    EXPECT_EQ(KeldraRegisterMonitor(nullptr), 0);
    ASSERT_NE(KeldraRegisterMonitor(&table), 0);
    keldra::Engine engine;
    engine.AttachMonitor(&keldra::LocalMonitor());
    // Skips both atoms, yet each still yields its record: two atoms and the end make three.
    verdict = ATOM_VERDICT_SKIP;
    Run(engine, 12, "Reg_Set_Text A \"x\"\nDbg_Print \"skipped\"\n");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].streamId, 12u);
    EXPECT_EQ(records[2].eventKind, (uint32_t)ATOM_EVENT_STREAM_END);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(records[1].registerCount, 0); // Reg_Set_Text was skipped

    verdict = ATOM_VERDICT_RUN;
    Run(engine, 13, "Dbg_Print \"hello\"\n");
    EXPECT_EQ(messages, (std::vector<std::string>{"hello\r\n"})); // a line of the log

    KeldraReleaseMonitor(); // from now on nothing reaches the monitor; the engine runs on
    records.clear();
    Run(engine, 14, "Dbg_Print \"unseen\"\n");
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(messages.size(), 1u);
    // Streams 12, 13 and 14: the one run after the release counts as well.
    EXPECT_EQ(engine.Counters().streamsEnded, 3u);
}

TEST_F(Local, ATableWithoutAnAtomCallbackStillGetsMessages) {
    // With no atom callback nobody gives a verdict, and the atom must run all the same.
    CallbackTable messagesOnly{MessageSeen, nullptr, nullptr};
    ASSERT_NE(KeldraRegisterMonitor(&messagesOnly), 0);
    keldra::Engine engine;
    engine.AttachMonitor(&keldra::LocalMonitor());
    Run(engine, 1, "Dbg_Print \"only this\"\n");
    EXPECT_EQ(messages, (std::vector<std::string>{"only this\r\n"}));
    EXPECT_TRUE(records.empty());
}

TEST_F(Local, DumpWalksTheRingOfEveryAttachedEngine) {
    ASSERT_NE(KeldraRegisterMonitor(&table), 0);
    DIAGDUMPTOCALLER(DumpSeen);
    EXPECT_TRUE(dumpedCounts.empty()); // no engine yet

    keldra::Engine first, second;
    first.AttachMonitor(&keldra::LocalMonitor());
    {
        // Destroyed before the dump, so its records must be absent from it; an engine has to leave
        // the monitor's list when it dies.
        keldra::Engine gone;
        gone.AttachMonitor(&keldra::LocalMonitor());
        gone.Connect(0);
    }
    second.AttachMonitor(&keldra::LocalMonitor());
    first.Connect(0); // a state record and the INIT packet
    second.Connect(0);
    std::vector<uint8_t> junk = {1, 2, 3};
    second.Receive(junk.data(), junk.size(), 0); // a packet in and why it was refused
    DIAGDUMPTOCALLER(DumpSeen);
    std::vector<uint16_t> expected;
    for (keldra::Engine* e : {&first, &second})
        for (const auto& piece : e->Capture().Snapshot())
            expected.push_back(piece.record[CIRCDUMP_RECORD_COUNT]);
    // Order counts too: all of first, then all of second, as they were attached.
    EXPECT_EQ(dumpedCounts, expected);
    // Guards the comparison above, which two empty lists would also pass.
    EXPECT_EQ(expected.size(), 2u + 5u);
    DIAGDUMPTOCALLER(nullptr);
}

} // namespace
} // namespace keldratest
