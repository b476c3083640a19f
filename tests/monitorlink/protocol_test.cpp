// The protocol held against an engine of the same user: what it may send and how much, each limit
// at its edge. Every engine that breaks it is dropped alone; the others are served on.
#include "tests/monitorlink/link_fixture.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>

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

// Whether the monitor has closed the connection already, without waiting or pumping.
bool EndedNow(const RawPeer& peer) {
    uint8_t bytes[4096];
    for (;;) {
        ssize_t n = recv(peer.Fd(), bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

// 64 connections may be in their hello at once; the 65th pushes out the oldest as it comes.
// Each must be done before the first one's 2 s are up, so a round that took longer (a busy
// machine) is played again.
TEST_F(Protocol, SixtyFourConnectionsMayBeInTheirHelloAndTheNextPushesOutTheOldest) {
    for (int round = 0;; ++round) {
        ASSERT_LT(round, 5) << "never 65 connections within a second and a half";
        std::vector<std::unique_ptr<RawPeer>> silent;
        auto start = std::chrono::steady_clock::now();
        bool firstKept = false;
        for (int i = 0; i < 65; ++i) {
            silent.push_back(std::make_unique<RawPeer>(false));
            std::optional<Frame> hello = silent.back()->Await(10000, true); // it was accepted
            ASSERT_TRUE(hello && hello->type == FrameType::Hello) << i;
            if (i == 63) firstKept = !EndedNow(*silent[0]);
        }
        bool firstGone = EndedNow(*silent[0]);
        bool secondKept = !EndedNow(*silent[1]);
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(1500)) continue;
        EXPECT_TRUE(firstKept) << "64 in their hello";
        EXPECT_TRUE(firstGone) << "the 65th pushed out the oldest";
        EXPECT_TRUE(secondKept) << "and only the oldest";
        break;
    }
}

// Bytes the kernel holds for the peer to read.
size_t Unread(const RawPeer& peer) {
    int count = 0;
    return ioctl(peer.Fd(), FIONREAD, &count) == 0 ? (size_t)count : 0;
}

// An engine that reads nothing: what the monitor sends it waits in the monitor, 1 MiB at most
// beyond what the kernel holds; one answer more drops the engine. Each empty debug text is
// answered with an 8-byte DebugDone, so the edge is met to within one answer from both sides.
TEST_F(Protocol, AtMostOneMebibyteWaitsToGoToAnEngineThatReadsNothing) {
    constexpr size_t kBound = 1u << 20, kAnswer = kHeaderBytes;
    RawPeer engine;
    ASSERT_TRUE(AwaitEngines(1));
    size_t sent = 0;
    auto send = [&](size_t count) {
        std::vector<uint8_t> texts;
        for (size_t i = 0; i < count; ++i)
            AppendDebug(texts, "");
        engine.Send(texts);
        sent += count;
        return PumpUntil([&] { return Calls().calls.size() == sent; }, 20000);
    };
    // Until the kernel takes no more: then it holds `held` of the hello, needs and answers.
    size_t held = 0;
    for (int round = 0; round < 1000; ++round) {
        ASSERT_TRUE(send(1024));
        PumpUntil([] { return false; }, 20); // the flush timer's turns
        size_t now = Unread(engine);
        if (now == held && now > 0) break;
        held = now;
    }
    const size_t greeting = kHeaderBytes + 12 + kHeaderBytes + kNeedsBody;
    size_t waiting = greeting + sent * kAnswer - held;
    ASSERT_LT(waiting, kBound);
    // Up to the bound: kept.
    size_t room = (kBound - waiting) / kAnswer;
    while (room > 0) {
        size_t batch = std::min<size_t>(room, 16384);
        ASSERT_TRUE(send(batch));
        room -= batch;
    }
    PumpUntil([] { return false; }, 20);
    ASSERT_EQ(Unread(engine), held) << "the kernel took more; the count is off";
    waiting = greeting + sent * kAnswer - held;
    EXPECT_LE(waiting, kBound);
    EXPECT_GT(waiting + kAnswer, kBound);
    EXPECT_EQ(AttachedEngines(), 1u) << waiting << " bytes waiting";
    // One answer past it: dropped.
    std::vector<uint8_t> one;
    AppendDebug(one, "");
    engine.Send(one);
    EXPECT_TRUE(AwaitEngines(0)) << waiting + kAnswer << " bytes waiting";
}

// A dump record as an engine hands it: `bytes` ring bytes in all (its header included), the
// last `continued` of them in a continuation (whose own header is no ring byte).
std::vector<uint8_t> RecordOfRingBytes(uint32_t dump, size_t bytes, size_t continued = 0) {
    std::vector<uint8_t> record(bytes - continued, 'r');
    Put16(record.data() + CIRCDUMP_RECORD_KIND, 2051);
    Put16(record.data() + CIRCDUMP_RECORD_COUNT,
          (uint16_t)(bytes - continued - CIRCDUMP_RECORD_DATA));
    std::vector<uint8_t> rest(CIRCDUMP_CONTINUATION_DATA + continued, 'c');
    Put16(rest.data() + CIRCDUMP_CONTINUATION_COUNT, (uint16_t)continued);
    std::vector<uint8_t> out;
    AppendDumpRecord(out, dump, record.data(), continued ? rest.data() : nullptr);
    return out;
}

// One dump hands at most what the largest capture ring holds, 1 MiB of ring bytes.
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
                // Most of them wrapped round the ring's end, in two pieces.
                std::vector<uint8_t> record = RecordOfRingBytes(dump, piece, piece > 200 ? 100 : 0);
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
// The engine sends a flood of debug texts in answer to the request, then its end, or no end at
// all (the dump gives up on it at its time).
TEST_F(Protocol, ADumpHoldsBackEightMebibytesOfAnEngineAndNotOneByteMore) {
    constexpr size_t kLimit = 8u << 20;
    for (bool ends : {true, false})
        for (size_t extra : {0u, 1u}) {
            SCOPED_TRACE(std::string(ends ? "with its end, " : "without an end, ") +
                         (extra ? "a byte past" : "at the limit"));
            Calls() = Seen{};
            ThreadPeer flood([extra, ends](const Frame& in, std::vector<uint8_t>& out) {
                if (in.type != FrameType::DumpRequest) return;
                // Full frames and one of the rest: with the 12 bytes of the end (if it comes)
                // exactly the limit, or one byte past it.
                size_t left = extra ? kLimit + 1 : kLimit - (ends ? kHeaderBytes + 4 : 0);
                std::string text(kMaxBody, 'x');
                while (left > 0) {
                    size_t body = std::min(left, kHeaderBytes + kMaxBody) - kHeaderBytes;
                    AppendDebug(out, std::string_view(text).substr(0, body));
                    left -= kHeaderBytes + body;
                }
                if (ends) AppendWord(out, FrameType::DumpEnd, Get32(in.body.data()));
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
