// DIAGDUMPTOCALLER over the link: every attached engine's capture records reach the callback
// whole, continuations included, and engine requests that arrive meanwhile wait until it is over.
#include "tests/monitorlink/link_fixture.h"

#include <chrono>

namespace linktest {
namespace {

struct Capture {
    std::vector<uint8_t> record, continuation; // continuation empty: none
};

// A record of `kind` holding text, handed over in two pieces after `first` bytes when first is
// less than its size.
Capture Captured(uint16_t kind, const std::string& text, size_t first = std::string::npos) {
    first = std::min(first, text.size());
    Capture c;
    c.record.assign(CIRCDUMP_RECORD_DATA, 0);
    c.record[0] = 0xAA; // the bytes the program does not use cross as they are
    Put16(c.record.data() + CIRCDUMP_RECORD_KIND, kind);
    Put16(c.record.data() + CIRCDUMP_RECORD_COUNT, (uint16_t)first);
    c.record.insert(c.record.end(), text.begin(), text.begin() + (ptrdiff_t)first);
    if (first < text.size()) {
        c.continuation.assign(CIRCDUMP_CONTINUATION_DATA, 0);
        Put16(c.continuation.data() + CIRCDUMP_CONTINUATION_COUNT, (uint16_t)(text.size() - first));
        c.continuation.insert(c.continuation.end(), text.begin() + (ptrdiff_t)first, text.end());
    }
    return c;
}

EngineLink::DumpSource Source(std::vector<Capture> captures) {
    return [captures = std::move(captures)](CircDumpCallback callback) {
        for (const Capture& c : captures)
            callback(c.record.data(), c.continuation.empty() ? nullptr : c.continuation.data());
    };
}

using Dump = LinkTest;

TEST_F(Dump, RecordsArriveWholeWithTheirContinuation) {
    EngineThread engine({}, Source({Captured(2050, "whole packet"),
                                    Captured(2051, "split-in-two", 5), Captured(2052, "link up")}));
    ASSERT_TRUE(AwaitEngines(1));
    DumpForTest();
    EXPECT_EQ(Calls().calls,
              (std::vector<std::string>{"dump 2050 whole packet", "dump 2051 split+-in-two",
                                        "dump 2052 link up"}));
}

TEST_F(Dump, TheUnusedBytesAndAnEmptyContinuationCrossAsTheyAre) {
    Capture c = Captured(2050, "abc");
    c.continuation.assign(CIRCDUMP_CONTINUATION_DATA, 0); // a continuation of 0 bytes
    std::vector<uint8_t> record, continuation;
    static std::vector<uint8_t>* recordOut;
    static std::vector<uint8_t>* continuationOut;
    recordOut = &record;
    continuationOut = &continuation;
    EngineThread engine({}, Source({c}));
    ASSERT_TRUE(AwaitEngines(1));
    DIAGDUMPTOCALLER([](const uint8_t* r, const uint8_t* cont) {
        recordOut->assign(r, r + CIRCDUMP_RECORD_DATA + Get16(r + CIRCDUMP_RECORD_COUNT));
        if (cont) continuationOut->assign(cont, cont + CIRCDUMP_CONTINUATION_DATA);
    });
    EXPECT_EQ(record, c.record);
    EXPECT_EQ(continuation, c.continuation);
}

TEST_F(Dump, EveryEngineIsAskedInTurn) {
    EngineThread a({}, Source({Captured(2050, "a1"), Captured(2050, "a2")}));
    ASSERT_TRUE(AwaitEngines(1));
    EngineThread b({}, Source({Captured(2051, "b1")}));
    EngineThread none({}, Source({}));
    ASSERT_TRUE(AwaitEngines(3));
    DumpForTest();
    EXPECT_EQ(Calls().calls,
              (std::vector<std::string>{"dump 2050 a1", "dump 2050 a2", "dump 2051 b1"}));
}

TEST_F(Dump, AnEngineHoldingAnAtomStillAnswers) {
    OnAtom = [](const AtomRecord&) {
        DumpForTest(); // the user chooses Circular Dump while the atom is held
        return 1u;
    };
    EngineThread engine([&](EngineLink& link) { EngineThread::RunAtom(link, Record(8, 1, 1)); },
                        Source({Captured(2050, "held")}));
    ASSERT_TRUE(PumpUntil([&] { return engine.WorkDone(); }));
    engine.Stop();
    EXPECT_EQ(Calls().calls, (std::vector<std::string>{"atom 1/1 sid 8", "dump 2050 held"}));
    EXPECT_EQ(engine.Results(), std::vector<uint32_t>{1});
}

TEST_F(Dump, RequestsArrivingDuringTheDumpWaitUntilItIsOver) {
    EngineThread engine({}, Source({Captured(2050, "one"), Captured(2050, "two")}));
    ASSERT_TRUE(AwaitEngines(1));
    ThreadPeer other;
    ASSERT_TRUE(AwaitEngines(2));
    bool sent = false;
    OnDump = [&] {
        if (sent) return;
        sent = true;
        std::vector<uint8_t> bytes;
        AppendDebug(bytes, "meanwhile");
        AppendAtom(bytes, 77, Record(9, 3, 4));
        other.Send(bytes);
        ASSERT_TRUE(other.Written());
        // Even a callback that lets the message loop run sees none of them.
        PumpUntil([] { return false; }, 50);
    };
    DumpForTest();
    EXPECT_FALSE(Calls().overlap);
    EXPECT_EQ(Calls().calls, (std::vector<std::string>{"dump 2050 one", "dump 2050 two"}));
    ASSERT_TRUE(PumpUntil([] { return Calls().calls.size() == 4; }));
    EXPECT_EQ(Calls().calls, (std::vector<std::string>{"dump 2050 one", "dump 2050 two",
                                                       "debug meanwhile", "atom 3/4 sid 9"}));
    // The answers came in order too: the dump's end, the debug text's, the verdict.
    PumpUntil([] { return false; }, 20);
    std::vector<FrameType> answers;
    for (const Frame& f : other.Close())
        if (f.type != FrameType::Hello && f.type != FrameType::Needs) answers.push_back(f.type);
    EXPECT_EQ(answers, (std::vector<FrameType>{FrameType::DumpRequest, FrameType::DebugDone,
                                               FrameType::Verdict}));
}

TEST_F(Dump, AMalformedRecordDropsThatEngineAndTheDumpGoesOn) {
    // It answers its request with a record whose count runs past its bytes.
    ThreadPeer bad([](const Frame& in, std::vector<uint8_t>& out) {
        if (in.type != FrameType::DumpRequest) return;
        Capture c = Captured(2050, "xyz");
        Put16(c.record.data() + CIRCDUMP_RECORD_COUNT, 50);
        std::vector<uint8_t> body(8 + c.record.size());
        std::copy(in.body.begin(), in.body.end(), body.begin()); // the dump id
        Put32(body.data() + 4, (uint32_t)c.record.size());
        std::copy(c.record.begin(), c.record.end(), body.begin() + 8);
        AppendFrame(out, FrameType::DumpRecord, body.data(), body.size());
    });
    ASSERT_TRUE(AwaitEngines(1));
    EngineThread good({}, Source({Captured(2051, "fine")}));
    ASSERT_TRUE(AwaitEngines(2));
    DumpForTest();
    EXPECT_EQ(Calls().calls, std::vector<std::string>{"dump 2051 fine"});
    EXPECT_EQ(AttachedEngines(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return bad.Closed(); }));
}

TEST_F(Dump, AnEngineThatNeverAnswersIsLeftBehind) {
    RawPeer silent;
    ASSERT_TRUE(AwaitEngines(1));
    EngineThread good({}, Source({Captured(2051, "after the silent one")}));
    ASSERT_TRUE(AwaitEngines(2));
    auto start = std::chrono::steady_clock::now();
    DumpForTest(); // waits out the silent engine, 3 seconds
    // Well before ten times that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(Calls().calls, std::vector<std::string>{"dump 2051 after the silent one"});
    // It stays attached, and a late answer to that dump is not taken for anything.
    std::optional<Frame> request = silent.Await(100);
    ASSERT_TRUE(request && request->type == FrameType::DumpRequest);
    std::vector<uint8_t> late;
    AppendWord(late, FrameType::DumpEnd, Get32(request->body.data()));
    silent.Send(late);
    silent.SendAtom(5, Record(1, 1, 1));
    EXPECT_EQ(silent.AwaitVerdict(5), 0);
    EXPECT_EQ(AttachedEngines(), 2u);
}

// Only the answer to the dump in progress is listed: a record of another dump (a late answer to
// an earlier one), or one after the dump's end, is dropped as it arrives.
TEST_F(Dump, OnlyTheRecordsOfTheDumpInProgressAreListed) {
    auto record = [](uint32_t dump, const std::string& text) {
        Capture c = Captured(2050, text);
        std::vector<uint8_t> out;
        AppendDumpRecord(out, dump, c.record.data(), nullptr);
        return out;
    };
    ThreadPeer engine([&](const Frame& in, std::vector<uint8_t>& out) {
        if (in.type != FrameType::DumpRequest) return;
        uint32_t dump = Get32(in.body.data());
        for (const auto& piece : {record(dump - 1, "of the dump before"), record(dump, "asked for"),
                                  record(dump + 1, "of a dump to come")})
            out.insert(out.end(), piece.begin(), piece.end());
        AppendWord(out, FrameType::DumpEnd, dump);
        std::vector<uint8_t> after = record(dump, "after its end");
        out.insert(out.end(), after.begin(), after.end());
    });
    ASSERT_TRUE(AwaitEngines(1));
    for (int dump = 0; dump < 2; ++dump) {
        SCOPED_TRACE(dump);
        Calls() = Seen{};
        DumpForTest();
        PumpUntil([] { return false; }, 50);
        EXPECT_EQ(Calls().calls, std::vector<std::string>{"dump 2050 asked for"});
        EXPECT_EQ(AttachedEngines(), 1u);
    }
}

// A connection still in its hello is no engine yet: it is not asked, and the dump does not
// wait for it.
TEST_F(Dump, AConnectionInItsHelloIsNotAsked) {
    RawPeer greeting(false);
    std::optional<Frame> hello = greeting.Await(10000, true);
    ASSERT_TRUE(hello && hello->type == FrameType::Hello);
    EngineThread good({}, Source({Captured(2051, "the engine")}));
    ASSERT_TRUE(AwaitEngines(1));
    uint32_t next = NextDumpId();
    DumpForTest();
    EXPECT_EQ(Calls().calls, std::vector<std::string>{"dump 2051 the engine"});
    EXPECT_EQ(NextDumpId(), next + 1) << "one engine asked";
    while (std::optional<Frame> more = greeting.Await(100, true))
        EXPECT_EQ(more->type, FrameType::Needs) << "only the needs follow its hello";
}

} // namespace
} // namespace linktest
