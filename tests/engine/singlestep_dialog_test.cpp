// The single-step dialog: its history with snapshots, the register fields, and the snapshot
// copy's ownership of its blocks.
#include "engine_fixture.h"

#include <cstring>

using namespace enginetest;
namespace standin = keldra::standin;

namespace {

// The stream of the atoms built here. A test that needs another one changes streamId afterwards.
constexpr uint32_t Stream = 41;

standin::Atom WithRegisters(WORD atom, int32_t lValue, std::vector<standin::Register> registers,
                            std::vector<uint8_t> argument = {}) {
    standin::Atom a = MakeAtom(Stream, DemoProtocol, atom, std::move(argument));
    a.lValue = lValue;
    a.registers = std::move(registers);
    return a;
}

// Each value follows from base + r: with base 10, Reg D gets number 13, text "text13" and the
// single data byte 0x0D.
std::vector<standin::Register> FourRegisters(int base) {
    std::vector<standin::Register> regs;
    for (int r = 0; r < 4; r++)
        regs.push_back({base + r, "text" + std::to_string(base + r), {(uint8_t)(base + r)}});
    return regs;
}

class DialogTest : public EngineTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, because SingleStepOn writes into the session block that it
        // creates.
        EngineTest::SetUp();
        SingleStepOn(DemoProtocol, DemoFlag);
    }

    // One stop, answered with Step; the dialog stays open.
    void Stop(const standin::Atom& atom) {
        // Planned before the atom runs, because RunAtom does not return until the stop is
        // answered.
        PlanPress(SINGLESTEP_STEP);
        standin::RunAtom(atom);
        // A press still queued here means that the atom did not stop.
        ASSERT_EQ(PlannedLeft(), 0);
    }

    std::string Number(int r) const { return Field(SINGLESTEP_REGISTER(r)); }
    std::string Text(int r) const {
        return Field(SINGLESTEP_REGISTER(r) + SINGLESTEP_REGISTER_TEXT);
    }
    std::string Data(int r) const {
        return Field(SINGLESTEP_REGISTER(r) + SINGLESTEP_REGISTER_DATA);
    }

    // The pick takes effect only when its messages are handled, hence the Drain. Drain also runs
    // planned actions, so a press meant for the next stop must be planned after the pick.
    void Pick(int index) {
        w16::input::ItemPicked(GetDlgItem(SingleStepDialog, SINGLESTEP_HISTORY), index);
        Drain();
    }

    // The item data is the snapshot that the dialog owns, or null if none could be made. The
    // pointer is good only while the dialog is open, as closing it frees the snapshots.
    const AtomSnapshot* SnapshotOf(int index) const {
        return (const AtomSnapshot*)SendDlgItemMessage(SingleStepDialog, SINGLESTEP_HISTORY,
                                                       CB_GETITEMDATA, (WPARAM)index, 0);
    }
};

TEST_F(DialogTest, NewAtomGoesToTheTopSelectedEvenAfterAnOlderWasPicked) {
    Stop(WithRegisters(DemoFlag, 1, {}, {1}));
    // The breakpoint is on demo_flag; demo_text stops without one because the stop before it was
    // answered with Step.
    Stop(WithRegisters(DemoText, 2, {}, {'h', 'i'}));
    EXPECT_EQ(History(), (std::vector<std::string>{"demo_text \"hi\"", "demo_flag <yes>"}));
    EXPECT_EQ(HistorySelection(), 0);
    Pick(1);
    EXPECT_EQ(HistorySelection(), 1);
    // The new item pushes the picked one from index 1 to 2, so a selection of 0 shows that it
    // moved to the new atom and did not stay behind.
    Stop(WithRegisters(DemoFlag, 3, {}, {0}));
    EXPECT_EQ(History(),
              (std::vector<std::string>{"demo_flag <no>", "demo_text \"hi\"", "demo_flag <yes>"}));
    EXPECT_EQ(HistorySelection(), 0);
    EXPECT_EQ(Field(SINGLESTEP_LVALUE), "3");
}

TEST_F(DialogTest, OlderItemShowsItsOwnRegistersLValueAndStreamWhileTheButtonsActNow) {
    // Trace at the first stop, so that an atom of another stream stops next.
    PlanPress(SINGLESTEP_TRACE);
    standin::RunAtom(WithRegisters(DemoFlag, -5, FourRegisters(10)));
    standin::Atom second = WithRegisters(DemoText, 77, FourRegisters(20));
    second.streamId = 42;
    Stop(second);
    EXPECT_EQ(Number(0), "20");
    EXPECT_EQ(Field(SINGLESTEP_SID), "42");

    Pick(1);
    EXPECT_EQ(Number(0), "10");
    EXPECT_EQ(Text(1), "text11");
    // Base 10 plus 3 is 13, shown as hex 0D. The trailing space is part of the field's text.
    EXPECT_EQ(Data(3), "0Dx ");
    EXPECT_EQ(Field(SINGLESTEP_LVALUE), "-5");
    EXPECT_EQ(Field(SINGLESTEP_SID), "41");

    // The buttons answer the atom that is stopped now, not the one shown.
    PlanPress(SINGLESTEP_SKIP);
    // The result carries the answer given at the stop: 1 for Skip, whereas Step gives 0 and Kill
    // gives 2.
    EXPECT_EQ(standin::RunAtom(WithRegisters(DemoText, 9, {})), 1u);
}

TEST_F(DialogTest, RegistersBeyondTheCountKeepWhatTheyShowed) {
    Stop(WithRegisters(DemoFlag, 1, FourRegisters(10)));
    // Two registers lie within the count, so both are written, even Reg B's empty text and data,
    // which clear "text11" and "0Bx ". Reg C and Reg D are beyond it.
    Stop(WithRegisters(DemoFlag, 2, {{-7, "two", {0xAB}}, {8, "", {}}}));
    EXPECT_EQ(Number(0), "-7");
    EXPECT_EQ(Text(0), "two");
    EXPECT_EQ(Data(0), "ABx ");
    EXPECT_EQ(Number(1), "8");
    EXPECT_EQ(Text(1), "");
    EXPECT_EQ(Data(1), "");
    EXPECT_EQ(Number(2), "12"); // Reg C and Reg D still show the older atom
    EXPECT_EQ(Text(3), "text13");

    Stop(WithRegisters(DemoFlag, 3, {}));
    EXPECT_EQ(Field(SINGLESTEP_LVALUE), "3");
    EXPECT_EQ(Number(0), "-7"); // count 0: only lValue and SID change
    EXPECT_EQ(Number(3), "13");
}

TEST_F(DialogTest, RegisterDataShownAsFarAsTheHexFormShowsItAndKeptWhole) {
    std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Stop(WithRegisters(DemoFlag, 0, {{1, "t", nine}}));
    // Eight bytes are shown and the ninth becomes the dots; the snapshot below still holds nine.
    EXPECT_EQ(Data(0), "01x 02x 03x 04x 05x 06x 07x 08x ...");
    const AtomSnapshot* snapshot = SnapshotOf(0);
    ASSERT_NE(snapshot, nullptr);
    ASSERT_EQ(snapshot->registerDataLength[0], 9);
    EXPECT_EQ(std::memcmp(snapshot->registerData[0], nine.data(), 9), 0);
}

TEST_F(DialogTest, CountAboveFourCountsAsFour) {
    standin::Atom atom = WithRegisters(DemoFlag, 0, FourRegisters(30));
    // Claims nine registers where the record has room for four, so the count must be limited both
    // for the fields and for the snapshot.
    atom.registerCount = 9;
    Stop(atom);
    EXPECT_EQ(Number(3), "33");
    Stop(WithRegisters(DemoFlag, 0, FourRegisters(40)));
    EXPECT_EQ(Text(3), "text43");
    Pick(1);
    EXPECT_EQ(Text(3), "text33");
    // Go closes the dialog and frees the history. The block count then shows that the snapshot
    // with the count of nine was freed exactly.
    PlanPress(SINGLESTEP_GO);
    standin::RunAtom(WithRegisters(DemoFlag, 0, {}));
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart);
}

TEST_F(DialogTest, LongRegisterTextIsCutInTheFieldAndKeptInTheSnapshot) {
    std::string longText(300, 'x');
    // The marks sit on both sides of the cut: index 254 is the last character the field shows, and
    // index 255 the first one dropped. Field reads up to 511 characters, so the cut is not its
    // own.
    longText[254] = 'y';
    longText[255] = 'z';
    Stop(WithRegisters(DemoFlag, 0, {{1, longText, {}}}));
    EXPECT_EQ(Text(0), std::string(254, 'x') + "y");
    EXPECT_EQ(std::string(SnapshotOf(0)->registerText[0]), longText);
}

TEST_F(DialogTest, HiddenAtomIsNamedInTheHistory) {
    SingleStepOn(DemoProtocol, DemoHidden);
    // DemoHidden carries the open flag, so the level would rise by one here if the atom were
    // handled like demo_begin.
    int16_t level = IndentLevel;
    Stop(MakeAtom(Stream, DemoProtocol, DemoHidden, {1}));
    EXPECT_EQ(History(), std::vector<std::string>{"(hidden atom 1, 4)"});
    EXPECT_EQ(IndentLevel, level);
}

TEST_F(DialogTest, DialogLineMovesTheLevelOnItsOwn) {
    SingleStepOn(DemoProtocol, DemoBegin);
    Stop(MakeAtom(Stream, DemoProtocol, DemoBegin, {1}));
    Stop(MakeAtom(Stream, DemoProtocol, DemoBegin, {3}));
    Stop(MakeAtom(Stream, DemoProtocol, DemoEnd, {2}));
    // No trace line: each line moves the stream's level once. The listing's own level (the
    // circular dump's) is not the stream's.
    EXPECT_EQ(History(),
              (std::vector<std::string>{"  demo_end <2>", "  demo_begin <3>", "demo_begin <1>"}));
    EXPECT_EQ(IndentLevel, 0);
}

TEST_F(DialogTest, KillFreesTheHistoryAndEverySnapshot) {
    Stop(WithRegisters(DemoFlag, 0, FourRegisters(1)));
    Stop(WithRegisters(DemoFlag, 0, FourRegisters(5)));
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart + 2 * 9); // a record, four texts, four data each
    // Kept aside because SingleStepDialog is zero once the dialog has closed.
    HWND dialog = SingleStepDialog;
    PlanPress(SINGLESTEP_KILL);
    // This third atom gets a snapshot of its own before Kill is pressed, so three snapshots have
    // to be freed.
    EXPECT_EQ(standin::RunAtom(WithRegisters(DemoFlag, 0, FourRegisters(9))), 2u);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart);
    EXPECT_EQ(W16LiveThunks(), thunksAtStart); // the stand-in ended the stream
}

TEST_F(DialogTest, MissingRegisterBlockLeavesThatCopyEmptyAndTheSnapshotStands) {
    // Blocks in the order the copy takes them: the snapshot, Reg A's text, Reg A's data.
    struct Case {
        const char* what;
        int skip;
        const char* text; // Reg A's text and data in the snapshot, and so in the older item
        const char* data;
    } cases[] = {
        {"Reg A's text block fails", 1, "", "11x "},
        {"Reg A's data block fails", 2, "a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opens the dialog first, so that opening it uses up none of the allocations counted by
        // the next line.
        Stop(WithRegisters(DemoFlag, 0, {}));
        // Lets c.skip allocations succeed and then fails one: a skip of 1 spares the snapshot and
        // hits Reg A's text, a skip of 2 hits its data.
        W16FailAllocations(c.skip, 1);
        Stop(WithRegisters(DemoFlag, 4, {{1, "a", {0x11}}, {2, "b", {0x22}}}));
        W16FailAllocations(0, 0);
        const AtomSnapshot* snapshot = SnapshotOf(0);
        ASSERT_NE(snapshot, nullptr);
        EXPECT_STREQ(snapshot->registerText[0] ? snapshot->registerText[0] : "", c.text);
        // The length must agree with the block: one byte when "11x " is expected, and 0 when the
        // data block failed, so that nothing reads through a null pointer.
        EXPECT_EQ(snapshot->registerDataLength[0], c.data[0] ? 1 : 0);
        // One failed block does not end the copying; Reg B comes after it and is whole.
        EXPECT_STREQ(snapshot->registerText[1], "b");
        EXPECT_EQ(snapshot->registerDataLength[1], 1);
        EXPECT_EQ(Text(0), "a"); // the live record was shown whole
        EXPECT_EQ(Data(0), "11x ");

        // Overwrites Reg A's fields with other values, so that the pick below has to write them
        // again, an empty copy included.
        Stop(WithRegisters(DemoFlag, 5, {{9, "z", {0x99}}}));
        Pick(1);
        EXPECT_EQ(Text(0), c.text); // the empty copy shows as an empty field
        EXPECT_EQ(Data(0), c.data);
        EXPECT_EQ(Text(1), "b");
        EXPECT_EQ(Field(SINGLESTEP_LVALUE), "4");
        // Closes the dialog, so that the next case starts without a history and the block count
        // can be compared.
        PlanPress(SINGLESTEP_GO);
        standin::RunAtom(WithRegisters(DemoFlag, 0, {}));
        EXPECT_EQ(W16LiveBlocks(), blocksAtStart);
    }
}

TEST_F(DialogTest, ItemWithoutSnapshotLeavesTheFields) {
    Stop(WithRegisters(DemoFlag, 1, {{1, "one", {1}}}));
    W16FailAllocations(0, 1); // the snapshot's own block
    Stop(WithRegisters(DemoFlag, 2, {{2, "two", {2}}}));
    W16FailAllocations(0, 0);
    EXPECT_EQ(SnapshotOf(0), nullptr);
    EXPECT_EQ(History().size(), 2u); // still listed
    // Puts the older values into the fields first. The live record had left "two" there, and
    // picking item 0 at once could not show whether the fields were left alone.
    Pick(1);
    EXPECT_EQ(Text(0), "one");
    Pick(0);
    EXPECT_EQ(Text(0), "one"); // nothing to show: the fields stay
    EXPECT_EQ(Field(SINGLESTEP_LVALUE), "1");
    PlanPress(SINGLESTEP_GO);
    standin::RunAtom(WithRegisters(DemoFlag, 0, {}));
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart);
}

// ---- The snapshot copy on its own.

TEST(AtomSnapshot, CopyZeroesTheEnginePointersAndOwnsItsBlocks) {
    W16TestStart("");
    int blocks = W16LiveBlocks();
    const uint8_t argument[] = {1, 2, 0};
    const uint8_t data[] = {5, 6, 7};
    AtomRecord record{};
    record.eventKind = 1;
    record.reserved4 = 0xAAAA;
    record.argument = argument;
    record.reserved12 = 0xBBBB;
    record.lValue = -9;
    record.engine = 7;
    record.engineProcess = 4242;
    record.sourceOffset = 0x42;
    record.registerNumber[0] = 100;
    record.registerText[0] = "alpha";
    record.registerData[0] = data;
    record.registerDataLength[0] = 3;
    record.registerNumber[2] = 300; // beyond the count: number only
    record.registerText[2] = "never followed";
    record.argumentLength = 2;
    record.protocol = 6;
    record.atom = 7;
    record.registerCount = 1;
    record.streamId = 12345;

    AtomSnapshot* copy = AtomSnapshotCopy(&record);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->reserved4, 0u);
    EXPECT_EQ(copy->argument, nullptr);
    EXPECT_EQ(copy->reserved12, 0u);
    EXPECT_EQ(copy->eventKind, 1u);
    EXPECT_EQ(copy->lValue, -9);
    EXPECT_EQ(copy->engine, 7u); // which engine it was, for the history
    EXPECT_EQ(copy->engineProcess, 4242u);
    EXPECT_EQ(copy->sourceOffset, 0x42u);
    EXPECT_EQ(copy->argumentLength, 2);
    EXPECT_EQ(copy->protocol, 6);
    EXPECT_EQ(copy->atom, 7);
    EXPECT_EQ(copy->streamId, 12345u);
    EXPECT_EQ(copy->registerNumber[2], 300);
    EXPECT_EQ(copy->registerText[2], nullptr); // owns nothing, points at nothing
    ASSERT_NE(copy->registerText[0], record.registerText[0]);
    EXPECT_STREQ(copy->registerText[0], "alpha");
    ASSERT_NE(copy->registerData[0], data);
    EXPECT_EQ(std::memcmp(copy->registerData[0], data, 3), 0);
    EXPECT_EQ(W16LiveBlocks(), blocks + 3); // record, text, data
    AtomSnapshotFree(copy);
    EXPECT_EQ(W16LiveBlocks(), blocks);
    AtomSnapshotFree(nullptr);

    W16FailAllocations(0, -1);
    EXPECT_EQ(AtomSnapshotCopy(&record), nullptr);
    W16FailAllocations(0, 0);
    EXPECT_EQ(W16LiveBlocks(), blocks);
    W16TestReset();
}

} // namespace
