// Atoms, stream ends and debug texts from engines in other threads reach vexlo's callbacks
// over the socket as the engine made them, verdicts go back, and each engine's order holds.
#include "tests/monitorlink/link_fixture.h"

namespace linktest {
namespace {

using RoundTrip = LinkTest;

// The values are chosen so that a mix-up shows: the bytes of the stream id all differ, the numbers
// include negative ones to test the sign, and each register has its own text, one of them empty.
TEST_F(RoundTrip, TheCallbackSeesTheRecordAsTheEngineMadeIt) {
    static const char* texts[4] = {"alpha", "", "gamma text", "d"};
    static const uint8_t data0[] = {1, 2, 3}, data2[] = {0, 0xFF, 0, 0x80, 7};
    // The argument has a zero in its middle, so it arrives whole only if its length, not a
    // terminator, decides where it ends.
    AtomRecord record = Record(0x01020304, 0x1234, 0xBEEF, {'h', 'i', 0, 'x'});
    record.lValue = -77;
    record.reserved4 = 9;
    record.sourceStream = 0xCAFEF00D;
    record.sourceOffset = 0x00ABCDEF;
    record.sourceDepth = 0x0102;
    record.registerCount = 4;
    for (int r = 0; r < 4; ++r) {
        record.registerNumber[r] = -1000 * (r + 1);
        record.registerText[r] = texts[r];
    }
    // Only registers 0 and 2 get data, so the gap at 1 must arrive empty and not shift the block
    // of 2 into its place. The record holds mere pointers to these arrays, which have to outlive
    // the engine's call.
    record.registerData[0] = data0;
    record.registerDataLength[0] = sizeof data0;
    record.registerData[2] = data2;
    record.registerDataLength[2] = sizeof data2;

    EngineThread engine([&](EngineLink& link) { link.Atom(record); });
    // The callback runs while this thread pumps, so the wait must pump too; simply blocking here
    // would leave the atom unanswered.
    ASSERT_TRUE(PumpUntil([&] { return engine.WorkDone(); }));

    ASSERT_EQ(Calls().atoms.size(), 1u);
    const SeenAtom& seen = Calls().atoms[0];
    EXPECT_EQ(seen.eventKind, 1u);
    EXPECT_EQ(seen.streamId, 0x01020304u);
    EXPECT_EQ(seen.protocol, 0x1234);
    EXPECT_EQ(seen.atom, 0xBEEF);
    EXPECT_EQ(seen.lValue, -77);
    EXPECT_EQ(seen.reserved4, 9u);
    EXPECT_EQ(seen.sourceStream, 0xCAFEF00Du);
    EXPECT_EQ(seen.sourceOffset, 0x00ABCDEFu);
    EXPECT_EQ(seen.sourceDepth, 0x0102);
    EXPECT_EQ(seen.argument, (std::vector<uint8_t>{'h', 'i', 0, 'x'}));
    EXPECT_TRUE(seen.zeroBehind);
    ASSERT_EQ(seen.registerCount, 4);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(seen.numbers[r], -1000 * (r + 1));
        EXPECT_EQ(seen.texts[r], texts[r]);
    }
    EXPECT_EQ(seen.data[0], std::vector<uint8_t>(data0, data0 + 3));
    EXPECT_TRUE(seen.data[1].empty());
    EXPECT_EQ(seen.data[2], std::vector<uint8_t>(data2, data2 + 5));
}

TEST_F(RoundTrip, RegistersBeyondTheCountAreNotHandedOver) {
    // The count is 1 although register 1 has a text and register 3 a number. The text must be held
    // back and show as null, while the number still arrives.
    AtomRecord record = Record(5, 1, 2);
    record.registerCount = 1;
    record.registerText[0] = "only";
    record.registerText[1] = "not sent";
    record.registerNumber[3] = 44; // plain bytes: numbers cross whatever the count
    EngineThread engine([&](EngineLink& link) { link.Atom(record); });
    ASSERT_TRUE(PumpUntil([&] { return engine.WorkDone(); }));
    ASSERT_EQ(Calls().atoms.size(), 1u);
    EXPECT_EQ(Calls().atoms[0].texts[0], "only");
    EXPECT_TRUE(Calls().atoms[0].nullBeyondCount);
    EXPECT_EQ(Calls().atoms[0].numbers[3], 44);
}

TEST_F(RoundTrip, VerdictsZeroOneAndTwoReachTheEngine) {
    // The verdict is the atom's own number, so the engine's loop picks each answer by the atom it
    // sends.
    OnAtom = [](const AtomRecord& r) { return (uint32_t)r.atom; };
    EngineThread engine([&](EngineLink& link) {
        // Going back down to 1 and 0 after the 2 shows that no answer is left over from an earlier
        // atom.
        for (uint16_t verdict : {0, 1, 2, 1, 0})
            EngineThread::RunAtom(link, Record(3, 7, verdict));
    });
    ASSERT_TRUE(PumpUntil([&] { return engine.WorkDone(); }));
    engine.Stop();
    EXPECT_EQ(engine.Results(), (std::vector<uint32_t>{0, 1, 2, 1, 0}));
}

TEST_F(RoundTrip, OneEnginesFramesArriveInTheOrderSent) {
    EngineThread engine([](EngineLink& link) {
        link.Debug("first");
        link.Atom(Record(4, 1, 1));
        link.Debug("second");
        link.Debug("third");
        link.Atom(Record(4, 1, 2));
        link.StreamEnded(EndRecord(4));
        link.Debug("last");
    });
    // The end and the last text follow the final atom, so the engine's work being done does not
    // prove that they arrived; the count of seven calls does.
    ASSERT_TRUE(PumpUntil([&] { return engine.WorkDone() && Calls().calls.size() == 7; }));
    EXPECT_EQ(Calls().calls, (std::vector<std::string>{
                                 "debug first", "atom 1/1 sid 4", "debug second", "debug third",
                                 "atom 1/2 sid 4", "end sid 4", "debug last"}));
}

TEST_F(RoundTrip, SeveralEnginesEachKeepTheirOrder) {
    auto stream = [](uint32_t sid) {
        return [sid](EngineLink& link) {
            for (uint16_t atom = 1; atom <= 20; ++atom) {
                link.Atom(Record(sid, 2, atom));
                // Texts follow atoms 5, 10, 15 and 20, which makes 20 + 4 = 24 calls for each
                // engine and 72 for the three.
                if (atom % 5 == 0) link.Debug(("from " + std::to_string(sid)).c_str());
            }
        };
    };
    EngineThread a(stream(100)), b(stream(200)), c(stream(300));
    ASSERT_TRUE(PumpUntil([&] { return a.WorkDone() && b.WorkDone() && c.WorkDone(); }));
    ASSERT_TRUE(PumpUntil([&] { return Calls().calls.size() == 3 * 24; }));
    for (uint32_t sid : {100u, 200u, 300u}) {
        uint16_t next = 1;
        // The engines may interleave freely, so the atoms are filtered by stream and only the
        // order within one is checked.
        for (const SeenAtom& atom : Calls().atoms) {
            if (atom.streamId != sid) continue;
            EXPECT_EQ(atom.atom, next++) << "stream " << sid;
        }
        // Without this check, atoms missing at the end of a stream would go unnoticed, as the loop
        // compares only those that came.
        EXPECT_EQ(next, 21);
    }
}

TEST_F(RoundTrip, ADebugTextLongerThanAFrameIsCut) {
    std::string text(kMaxBody + 100, 'x');
    EngineThread engine([&](EngineLink& link) { link.Debug(text.c_str()); });
    ASSERT_TRUE(PumpUntil([&] { return Calls().calls.size() == 1; }));
    // The header does not count towards the limit, and no terminator takes a byte of it: exactly
    // kMaxBody characters survive.
    EXPECT_EQ(Calls().calls[0], "debug " + std::string(kMaxBody, 'x'));
}

TEST_F(RoundTrip, RegisterDataTooBigForOneFrameIsCutFromTheLastRegister) {
    static std::vector<uint8_t> big(40000, 0x5A);
    // The argument and both data blocks come to 30000 + 20000 + 40000 = 90000 bytes.
    AtomRecord record = Record(6, 1, 1, std::vector<uint8_t>(30000, 'a'));
    record.registerCount = 2;
    record.registerText[0] = "a";
    record.registerText[1] = "b";
    record.registerData[0] = big.data();
    record.registerDataLength[0] = 20000;
    record.registerData[1] = big.data();
    record.registerDataLength[1] = 40000;
    EngineThread engine([&](EngineLink& link) { link.Atom(record); });
    ASSERT_TRUE(PumpUntil([&] { return engine.WorkDone(); }));
    ASSERT_EQ(Calls().atoms.size(), 1u);
    const SeenAtom& seen = Calls().atoms[0];
    EXPECT_EQ(seen.argument.size(), 30000u);
    EXPECT_EQ(seen.data[0].size(), 20000u);
    // Only the last block may shrink, and not to nothing. Its exact size is left open, since the
    // record and the texts take room in the frame as well; the text of the cut register must still
    // be whole.
    EXPECT_LT(seen.data[1].size(), 40000u);
    EXPECT_GT(seen.data[1].size(), 0u);
    EXPECT_EQ(seen.texts[1], "b");
}

} // namespace
} // namespace linktest
