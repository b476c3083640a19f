// The engine link: registration, release, the debug messages, and what the stand-in hands
// over to DIAGDUMPTOCALLER's callback.
#include "engine_fixture.h"

#include <cstring>

using namespace enginetest;
namespace standin = keldra::standin;

namespace {

class LinkTest : public EngineTest {};

TEST_F(LinkTest, RegistersTheTableOfThunksAndReleases) {
    EXPECT_TRUE(standin::Registered());
    EXPECT_EQ(EngineCallbacks.debugMessage,
              reinterpret_cast<DebugMessageCallback>(DEBUGMESSAGECALLBACK));
    EXPECT_EQ(EngineCallbacks.unused, nullptr);
    EXPECT_EQ(EngineCallbacks.atom, reinterpret_cast<AtomCallback>(ATOMCALLBACK));
    // The two thunks are made once and kept; registering again makes no more.
    int thunks = W16LiveThunks();
    EXPECT_TRUE(EngineLinkRegister());
    EXPECT_EQ(W16LiveThunks(), thunks);
    EngineLinkRelease();
    EXPECT_FALSE(standin::Registered());
    EXPECT_EQ(standin::ReleaseCalls(), 1);
    // Released: the engine reaches nothing of ours.
    Session->singleStep = 1;
    EXPECT_EQ(standin::SendDebugMessage("late"), 0);
    EXPECT_EQ(standin::RunAtom(MakeAtom(1, DemoProtocol, DemoFlag)), 0u);
    EXPECT_TRUE(standin::Deliveries().empty());
}

TEST_F(LinkTest, RefusedRegistrationGivesZero) {
    standin::Reset();
    standin::RefuseRegistration(true);
    EXPECT_FALSE(EngineLinkRegister());
    EXPECT_FALSE(standin::Registered());
    EXPECT_EQ(standin::RegistrationCalls(), 1);
}

TEST_F(LinkTest, DebugMessageGoesToTheLogInBlue) {
    size_t before = LogLines().size();
    WORD result = standin::SendDebugMessage("engine says hi\r\n");
    EXPECT_EQ(result, 1);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines[before - 1], "engine says hi");
    EXPECT_EQ(Session->lines[before - 1]->colour, (COLORREF)LOG_BLUE);
}

// The log takes a signed 16-bit length: a longer debug text is cut to its first 32,767
// characters, which the log shows (wrapped here, so that every character is seen).
TEST_F(LinkTest, DebugTextIsCutAtTheLogsLengthLimit) {
    Session->autowrap = 1;
    for (size_t length : {32767u, 32768u, 40000u}) {
        SCOPED_TRACE(length);
        LogClear(MainWindow);
        size_t before = LogLines().size();
        std::string text;
        for (size_t i = 0; i < length; i++)
            text += (char)('a' + i % 26);
        EXPECT_EQ(standin::SendDebugMessage(text.c_str()), 1);
        std::vector<std::string> lines = LogLines();
        std::string shown;
        for (size_t i = before - 1; i < lines.size(); i++)
            shown += lines[i];
        EXPECT_EQ(shown.size(), 32767u);
        EXPECT_TRUE(shown == text.substr(0, 32767)) << "not the text's first characters";
    }
}

// What the dump callback was handed: each record's kind and packet bytes, and those of its
// continuation, read through the layout constants.
struct Handed {
    WORD kind;
    std::vector<uint8_t> first;
    bool continued;
    std::vector<uint8_t> rest;
};
std::vector<Handed> handed;

WORD Word(const uint8_t* bytes, int at) {
    return (WORD)(bytes[at] | bytes[at + 1] << 8);
}

void CollectCapture(const uint8_t* record, const uint8_t* continuation) {
    Handed h{Word(record, CIRCDUMP_RECORD_KIND), {}, continuation != nullptr, {}};
    const uint8_t* data = record + CIRCDUMP_RECORD_DATA;
    h.first.assign(data, data + Word(record, CIRCDUMP_RECORD_COUNT));
    if (continuation) {
        const uint8_t* more = continuation + CIRCDUMP_CONTINUATION_DATA;
        h.rest.assign(more, more + Word(continuation, CIRCDUMP_CONTINUATION_COUNT));
    }
    handed.push_back(h);
}

TEST_F(LinkTest, StandinHandsEveryCaptureToTheDumpCallback) {
    handed.clear();
    standin::AddCapturedPacket(2050, {1, 2, 3, 4, 5}, 5);
    standin::AddCapturedPacket(2051, {6, 7, 8, 9, 10, 11, 12}, 3);
    standin::AddCapture({0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x08, 0, 0}, std::nullopt);
    DIAGDUMPTOCALLER(CollectCapture);
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].kind, 2050);
    EXPECT_EQ(handed[0].first, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(handed[0].continued);
    EXPECT_EQ(handed[1].kind, 2051);
    EXPECT_EQ(handed[1].first, (std::vector<uint8_t>{6, 7, 8}));
    EXPECT_TRUE(handed[1].continued);
    EXPECT_EQ(handed[1].rest, (std::vector<uint8_t>{9, 10, 11, 12}));
    EXPECT_EQ(handed[2].kind, 0x0804);
    EXPECT_TRUE(handed[2].first.empty());
    EXPECT_EQ(standin::DumpCalls(), 1);
}

// The engine is told what the program needs to see whenever it changes: here the breakpoints
// and whether a stop is open.
TEST_F(LinkTest, TheEngineIsToldWhatTheProgramNeedsAsItChanges) {
    Session->singleStep = 1;
    int calls = standin::NeedsCalls();
    BreakpointClearAll();
    EXPECT_GT(standin::NeedsCalls(), calls);
    EXPECT_EQ(standin::LastNeeds().singleStep, 1);
    EXPECT_EQ(standin::LastNeeds().stopOpen, 0);
    for (uint32_t pair : standin::LastNeeds().pairs)
        EXPECT_EQ(pair, 0u);

    SingleStepOn(DemoProtocol, DemoFlag);
    standin::NeedsCall duringStop;
    Plan([&] { duringStop = standin::LastNeeds(); });
    PlanPress(SINGLESTEP_STEP);
    standin::RunAtom(MakeAtom(1, DemoProtocol, DemoFlag));
    EXPECT_EQ(duringStop.stopOpen, 1);
    EXPECT_EQ(duringStop.pairs[0], BREAKPOINT_PAIR(DemoProtocol, DemoFlag));
    EXPECT_EQ(standin::LastNeeds().stopOpen, 1); // Step leaves the dialog open
    standin::EndStream(1);
    EXPECT_EQ(standin::LastNeeds().stopOpen, 0);
}

} // namespace
