// The protocol held against an engine of the same user: what it may send and how much, each limit
// at its edge. Every engine that breaks it is dropped alone; the others are served on.
#include "tests/monitorlink/link_fixture.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace linktest {
namespace {

using Protocol = LinkTest;

size_t Count(const std::vector<std::string>& calls, const std::string& call) {
    return (size_t)std::count(calls.begin(), calls.end(), call);
}

TEST_F(Protocol, AnAtomWhileAnAtomOfItsStreamWaitsDropsThatEngineAlone) {
    RawPeer breaking, other;
    ASSERT_TRUE(AwaitEngines(2));
    bool closed = false;
    int64_t otherVerdict = -1;
    OnAtom = [&](const AtomRecord& r) -> uint32_t {
        if (r.streamId != 5 || r.atom != 1 || closed) return 0;
        breaking.SendAtom(2, Record(6, 1, 1)); // another stream of it may come
        if (breaking.AwaitVerdict(2) != 0) return 0;
        breaking.SendAtom(3, Record(5, 1, 2)); // its own stream may not
        closed = breaking.AwaitClosed(10000);
        other.SendAtom(9, Record(5, 1, 3)); // the same id in another engine is another stream
        otherVerdict = other.AwaitVerdict(9);
        return 0;
    };
    breaking.SendAtom(1, Record(5, 1, 1));
    ASSERT_TRUE(PumpUntil([&] { return otherVerdict >= 0; }, 20000));
    EXPECT_TRUE(closed);
    EXPECT_EQ(otherVerdict, 0);
    const std::vector<std::string>& calls = Calls().calls;
    EXPECT_EQ(Count(calls, "atom 1/1 sid 6"), 1u);
    EXPECT_EQ(Count(calls, "atom 1/2 sid 5"), 0u) << ::testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "atom 1/3 sid 5"), 1u);
    // Both streams that vexlo saw of the dropped engine ended for it.
    EXPECT_EQ(Count(calls, "end sid 5"), 1u);
    EXPECT_EQ(Count(calls, "end sid 6"), 1u);
    EXPECT_EQ(AttachedEngines(), 1u);
}

// All of them in one write, so that all are waiting when the monitor reads them.
std::vector<uint8_t> AtomsOfDistinctStreams(uint32_t count) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 1; i <= count; ++i)
        AppendAtom(bytes, i, Record(1000 + i, 1, 1));
    return bytes;
}

TEST_F(Protocol, AnEngineMayHave256AtomsWaitingAndNotOneMore) {
    for (uint32_t count : {256u, 257u}) {
        SCOPED_TRACE(count);
        Calls() = Seen{};
        RawPeer engine;
        ASSERT_TRUE(AwaitEngines(1));
        engine.Send(AtomsOfDistinctStreams(count));
        if (count == 256) {
            for (uint32_t ticket = 1; ticket <= count; ++ticket)
                ASSERT_EQ(engine.AwaitVerdict(ticket), 0) << ticket;
        } else {
            EXPECT_TRUE(engine.AwaitClosed(10000));
            EXPECT_EQ(Calls().atoms.size(), 0u); // dropped with everything it sent
        }
        engine.Close();
        ASSERT_TRUE(AwaitEngines(0));
    }
}

TEST_F(Protocol, AtMost64AtomCallbacksAreNestedAndTheRestWaitTheirTurn) {
    RawPeer engine;
    ASSERT_TRUE(AwaitEngines(1));
    bool release = false;
    OnAtom = [&](const AtomRecord&) -> uint32_t {
        // Each stop waits; once 64 have come, the innermost waits a while longer for any that
        // should not come, then lets them all go.
        PumpUntil([&] { return release || Calls().atoms.size() >= 64; }, 20000);
        if (!release) {
            PumpUntil([] { return false; }, 300);
            release = true;
        }
        return 0;
    };
    engine.Send(AtomsOfDistinctStreams(100));
    // The verdicts come innermost first.
    std::set<uint32_t> answered;
    while (answered.size() < 100) {
        std::optional<Frame> frame = engine.Await(20000);
        ASSERT_TRUE(frame.has_value()) << answered.size();
        uint32_t ticket = 0, verdict = 0;
        if (frame->type == FrameType::Verdict && ReadVerdict(frame->body, ticket, verdict))
            answered.insert(ticket);
    }
    EXPECT_EQ(Calls().deepest, 64);
    EXPECT_EQ(Calls().atoms.size(), 100u);
}

TEST_F(Protocol, SixtyFourEnginesAreServedAndASixtyFifthIsNot) {
    std::vector<std::unique_ptr<RawPeer>> engines;
    for (int i = 0; i < 64; ++i)
        engines.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(AwaitEngines(64));
    RawPeer extra;
    EXPECT_TRUE(extra.AwaitClosed(10000));
    EXPECT_EQ(AttachedEngines(), 64u);
    engines.back()->SendAtom(1, Record(1, 1, 1));
    EXPECT_EQ(engines.back()->AwaitVerdict(1), 0);
}

// Connections in their hello count for nothing, however many: an engine behind them gets in.
TEST_F(Protocol, ConnectionsInTheirHelloDoNotKeepAnEngineOut) {
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 80; ++i)
        silent.push_back(std::make_unique<RawPeer>(false));
    RawPeer engine;
    engine.SendAtom(1, Record(1, 1, 1));
    EXPECT_EQ(engine.AwaitVerdict(1), 0);
    // The oldest made room for it; the rest go at their time.
    for (auto& s : silent)
        EXPECT_TRUE(s->AwaitClosed(10000));
    EXPECT_EQ(AttachedEngines(), 1u);
}

// A dump record as an engine hands it: `bytes` ring bytes in all (its header included).
std::vector<uint8_t> RecordOfRingBytes(uint32_t dump, size_t bytes) {
    std::vector<uint8_t> record(bytes, 'r');
    Put16(record.data() + CIRCDUMP_RECORD_KIND, 2051);
    Put16(record.data() + CIRCDUMP_RECORD_COUNT, (uint16_t)(bytes - CIRCDUMP_RECORD_DATA));
    std::vector<uint8_t> out;
    AppendDumpRecord(out, dump, record.data(), nullptr);
    return out;
}

// One dump hands at most what the largest capture ring holds, 1 MiB.
TEST_F(Protocol, ADumpHandsAtMostOneMebibyteOfRecords) {
    for (size_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        Calls() = Seen{};
        ThreadPeer big([extra](const Frame& in, std::vector<uint8_t>& out) {
            if (in.type != FrameType::DumpRequest) return;
            uint32_t dump = Get32(in.body.data());
            size_t left = (1u << 20) + extra;
            while (left > 0) {
                size_t piece = std::min<size_t>(left, 60000);
                if (left - piece > 0 && left - piece < 13) piece -= 13; // each holds a header
                std::vector<uint8_t> record = RecordOfRingBytes(dump, piece);
                out.insert(out.end(), record.begin(), record.end());
                left -= piece;
            }
            AppendWord(out, FrameType::DumpEnd, dump);
        });
        EngineThread good({}, [](CircDumpCallback callback) {
            uint8_t record[CIRCDUMP_RECORD_DATA + 2] = {};
            Put16(record + CIRCDUMP_RECORD_KIND, 2050);
            Put16(record + CIRCDUMP_RECORD_COUNT, 2);
            record[CIRCDUMP_RECORD_DATA] = 'o';
            record[CIRCDUMP_RECORD_DATA + 1] = 'k';
            callback(record, nullptr);
        });
        ASSERT_TRUE(AwaitEngines(2));
        DumpForTest();
        EXPECT_EQ(Count(Calls().calls, "dump 2050 ok"), 1u); // the other engine is served
        size_t records = Calls().calls.size() - 1;
        if (extra == 0) {
            EXPECT_EQ(records, 18u);
            EXPECT_EQ(AttachedEngines(), 2u);
        } else {
            EXPECT_TRUE(PumpUntil([] { return AttachedEngines() == 1; }, 10000));
            EXPECT_LT(records, 18u);
        }
        good.Stop();
        big.Close();
        ASSERT_TRUE(AwaitEngines(0));
    }
}

// What a dump holds back of an engine is counted by frame with its header: 8 MiB of it at most.
// The engine sends a flood of debug texts in answer to the request, then its end.
TEST_F(Protocol, ADumpHoldsBackEightMebibytesOfAnEngineAndNotOneByteMore) {
    constexpr size_t kLimit = 8u << 20;
    for (size_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        Calls() = Seen{};
        ThreadPeer flood([extra](const Frame& in, std::vector<uint8_t>& out) {
            if (in.type != FrameType::DumpRequest) return;
            // Full frames and one of the rest: with the 12 bytes of the end behind them exactly
            // the limit, or on their own one byte past it.
            size_t left = extra ? kLimit + 1 : kLimit - (kHeaderBytes + 4);
            std::string text(kMaxBody, 'x');
            while (left > 0) {
                size_t body = std::min(left, kHeaderBytes + kMaxBody) - kHeaderBytes;
                AppendDebug(out, std::string_view(text).substr(0, body));
                left -= kHeaderBytes + body;
            }
            AppendWord(out, FrameType::DumpEnd, Get32(in.body.data()));
        });
        EngineThread good({}, [](CircDumpCallback callback) {
            uint8_t record[CIRCDUMP_RECORD_DATA] = {};
            Put16(record + CIRCDUMP_RECORD_KIND, 2050);
            callback(record, nullptr);
        });
        ASSERT_TRUE(AwaitEngines(2));
        DumpForTest();
        EXPECT_EQ(Count(Calls().calls, "dump 2050 "), 1u);
        if (extra == 0) {
            // Kept, and handed over once the dump is over.
            EXPECT_TRUE(PumpUntil([] { return Calls().calls.size() == 1 + 128; }, 20000))
                << Calls().calls.size();
            EXPECT_EQ(AttachedEngines(), 2u);
        } else {
            EXPECT_TRUE(PumpUntil([] { return AttachedEngines() == 1; }, 10000));
            PumpUntil([] { return false; }, 200);
            EXPECT_EQ(Calls().calls.size(), 1u); // none of its texts
        }
        good.Stop();
        flood.Close();
        ASSERT_TRUE(AwaitEngines(0));
    }
}

} // namespace
} // namespace linktest
