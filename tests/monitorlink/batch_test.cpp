// Traced atoms that need no verdict cross in batches: one frame for a run of atoms, each checked
// as it arrives, shown one by one in the order sent, and the whole batch answered once.
#include "tests/monitorlink/link_fixture.h"

#include <cstring>
#include <fstream>

namespace linktest {
namespace {

using Batches = LinkTest;

// A batch frame of the records, as the engine builds it.
std::vector<uint8_t> BatchOf(const std::vector<AtomRecord>& records) {
    AtomBatchBuilder builder;
    for (const AtomRecord& r : records)
        EXPECT_TRUE(builder.Add(r));
    std::vector<uint8_t> frame;
    builder.Take(frame);
    return frame;
}

std::vector<uint8_t> TwoAtomBatch() {
    return BatchOf({Record(1, 2, 3, {'a', 'b'}), Record(1, 2, 4, {'c'})});
}

// Where the first entry's body starts in the frame, and its record.
constexpr size_t kFirstEntry = kHeaderBytes + kBatchHead + kBatchEntryHead;
constexpr size_t kFirstRecord = kFirstEntry + 4;

std::vector<uint8_t> PatchedBatch(size_t at, uint32_t value) {
    std::vector<uint8_t> frame = TwoAtomBatch();
    Put32(frame.data() + at, value);
    return frame;
}

struct BadBatch {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
};

TEST_F(Batches, AMalformedBatchDropsOnlyItsOwnConnectionBeforeAnyOfItsAtomsShows) {
    size_t firstEntry = Get32(TwoAtomBatch().data() + kHeaderBytes + kBatchHead);
    size_t secondEntry = kFirstEntry + firstEntry; // its byte count
    const BadBatch cases[] = {
        {"a count of 0",
         [] {
             std::vector<uint8_t> frame;
             AppendFrame(frame, FrameType::AtomBatch, nullptr, 0);
             frame.resize(kHeaderBytes + kBatchHead, 0);
             Put32(frame.data(), kBatchHead);
             return frame;
         }},
        {"a count above the entries", [] { return PatchedBatch(kHeaderBytes, 3); }},
        {"a count below the entries (bytes left over)",
         [] { return PatchedBatch(kHeaderBytes, 1); }},
        {"a count far above what the body could hold",
         [] { return PatchedBatch(kHeaderBytes, 0xFFFFFFFFu); }},
        {"an entry running past the body", [=] { return PatchedBatch(secondEntry, 0x10000); }},
        {"an entry shorter than its record", [] { return PatchedBatch(kFirstEntry - 4, 100); }},
        {"an entry with a ticket", [] { return PatchedBatch(kFirstEntry, 7); }},
        {"an argument without its zero byte behind it",
         [] {
             std::vector<uint8_t> frame = TwoAtomBatch();
             uint32_t argument = Get32(frame.data() + kFirstRecord + ATOM_RECORD_ARGUMENT);
             frame[kFirstEntry + argument + 2] = 'x'; // "ab" and then its zero
             return frame;
         }},
        {"an argument running into the next entry",
         [] {
             std::vector<uint8_t> frame = TwoAtomBatch();
             Put16(frame.data() + kFirstRecord + ATOM_RECORD_ARGUMENT_LENGTH, 3);
             return frame;
         }},
        {"register count 5 in the second entry",
         [=] {
             std::vector<uint8_t> frame = TwoAtomBatch();
             Put16(frame.data() + secondEntry + 4 + 4 + ATOM_RECORD_REGISTER_COUNT, 5);
             return frame;
         }},
        {"a body too short for its count",
         [] {
             std::vector<uint8_t> frame;
             AppendFrame(frame, FrameType::AtomBatch, nullptr, 0);
             frame.insert(frame.end(), {1, 0});
             Put32(frame.data(), 2);
             return frame;
         }},
    };
    RawPeer good;
    ASSERT_TRUE(AwaitEngines(1));
    uint32_t ticket = 100;
    for (const BadBatch& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = Calls().calls.size();
        {
            RawPeer bad;
            ASSERT_TRUE(AwaitEngines(2));
            bad.Send(c.bytes());
            EXPECT_TRUE(bad.AwaitClosed());
            EXPECT_TRUE(PumpUntil([] { return AttachedEngines() == 1; }));
        }
        EXPECT_EQ(Calls().calls.size(), before); // not even the first, well-formed entry
        good.SendAtom(++ticket, Record(7, 7, 7));
        EXPECT_EQ(good.AwaitVerdict(ticket), 0);
    }
    // The batch the cases start from is taken, shown, and answered once.
    RawPeer fine;
    ASSERT_TRUE(AwaitEngines(2));
    size_t before = Calls().atoms.size();
    fine.Send(TwoAtomBatch());
    std::optional<Frame> answer = fine.Await();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, FrameType::DebugDone);
    ASSERT_EQ(Calls().atoms.size(), before + 2);
    EXPECT_EQ(Calls().atoms[before].atom, 3);
    EXPECT_EQ(Calls().atoms[before + 1].atom, 4);
    EXPECT_EQ(Calls().atoms[before].eventKind, (uint32_t)ATOM_EVENT_RAN);
    fine.SendAtom(1, Record(8, 8, 8)); // no second answer came before this verdict
    std::optional<Frame> next = fine.Await();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, FrameType::Verdict);
}

// A callback that runs a message loop of its own (a save's message box, a stop elsewhere) gets
// the rest of the batch inside that loop before any frame that came behind the batch.
TEST_F(Batches, AnAtomCallbackWithALoopOfItsOwnGetsTheRestOfTheBatchFirst) {
    std::vector<AtomRecord> records;
    for (uint16_t a = 1; a <= 5; ++a)
        records.push_back(Record(1, 1, a));
    std::vector<uint8_t> bytes = BatchOf(records);
    AppendDebug(bytes, "behind");
    bool nested = false;
    OnAtom = [&](const AtomRecord& record) -> uint32_t {
        if (record.atom == 1 && !nested) {
            nested = true;
            PumpUntil([] { return Calls().calls.size() >= 6; });
        }
        return ATOM_VERDICT_RUN;
    };
    RawPeer peer;
    ASSERT_TRUE(AwaitEngines(1));
    peer.Send(bytes);
    ASSERT_TRUE(PumpUntil([] { return Calls().calls.size() >= 6; }));
    std::vector<std::string> expected;
    for (int a = 1; a <= 5; ++a)
        expected.push_back("atom 1/" + std::to_string(a) + " sid 1");
    expected.push_back("debug behind");
    EXPECT_EQ(Calls().calls, expected);
    EXPECT_EQ(Calls().deepest, 2);
    // Two answers: one for the batch, one for the text.
    for (int i = 0; i < 2; ++i) {
        std::optional<Frame> answer = peer.Await();
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->type, FrameType::DebugDone);
    }
    EXPECT_FALSE(peer.Await(300));
    OnAtom = nullptr;
}

// An atom whose entry fills a batch's body to its last byte goes in a batch; one byte more and
// it goes as an Atom frame of its own. Either way vexlo sees it whole, in its place.
TEST_F(Batches, AnAtomTooBigForABatchGoesAloneAndArrivesWhole) {
    // An entry: the ticket and the record, the argument and its zero, the text's zero, the data.
    constexpr size_t kFits = kMaxBody - kBatchHead - kBatchEntryHead - (4 + ATOM_RECORD_BYTES) - 2;
    static std::vector<uint8_t> data(kFits + 1, 0x5A);
    auto big = [](uint16_t atom, size_t bytes) {
        AtomRecord r = Record(3, 3, atom);
        r.registerCount = 1;
        r.registerText[0] = "";
        r.registerData[0] = data.data();
        r.registerDataLength[0] = (uint16_t)bytes;
        return r;
    };
    AtomBatchBuilder builder;
    EXPECT_TRUE(builder.Add(big(1, kFits)));
    EXPECT_EQ(builder.Bytes(), kHeaderBytes + kMaxBody);
    EXPECT_FALSE(builder.Add(Record(3, 3, 9))); // full: not one byte more
    AtomBatchBuilder empty;
    EXPECT_FALSE(empty.Add(big(1, kFits + 1)));
    EXPECT_TRUE(empty.Add(big(1, kFits)));

    uint32_t none[16] = {};
    KeldraMonitorNeeds(1, 0, 0, none);
    EngineThread engine([&](EngineLink& link) {
        link.Debug("first"); // once it has been shown, the needs before it have been read
        while (!link.Attached() || link.Unshown())
            link.Poll();
        link.Debug("second"); // goes at once; what follows gathers behind it
        link.Atom(Record(3, 3, 10));
        link.Atom(big(11, kFits));
        link.Atom(big(12, kFits + 1));
        link.Atom(Record(3, 3, 13));
        link.SendBatch();
    });
    ASSERT_TRUE(PumpUntil([] { return Calls().atoms.size() >= 4; }, 15000));
    EXPECT_EQ(Calls().calls,
              (std::vector<std::string>{"debug first", "debug second", "atom 3/10 sid 3",
                                        "atom 3/11 sid 3", "atom 3/12 sid 3", "atom 3/13 sid 3"}));
    const std::vector<SeenAtom>& atoms = Calls().atoms;
    const SeenAtom& fits = atoms[atoms.size() - 3];
    const SeenAtom& alone = atoms[atoms.size() - 2];
    EXPECT_EQ(fits.data[0].size(), kFits);
    EXPECT_EQ(alone.data[0].size(), kFits + 1);
    EXPECT_EQ(alone.data[0], data);
    for (const SeenAtom& a : atoms)
        EXPECT_EQ(a.eventKind, (uint32_t)ATOM_EVENT_RAN) << a.atom;
    engine.Stop();
    EXPECT_EQ(engine.Counters().shown, 4u);
    EXPECT_EQ(engine.Counters().roundTrips, 0u);
}

// A batched record reaches the callback as the engine made it: argument with its zero behind,
// lValue, registers up to the count and nothing beyond.
TEST_F(Batches, ABatchedRecordIsSeenAsTheEngineMadeIt) {
    static const uint8_t data[] = {9, 8, 7};
    AtomRecord record = Record(4, 5, 6, {'x', 'y', 'z'});
    record.lValue = -12;
    record.registerCount = 2;
    record.registerNumber[0] = 41;
    record.registerNumber[1] = -2;
    record.registerText[0] = "one";
    record.registerText[1] = "";
    record.registerData[0] = data;
    record.registerDataLength[0] = sizeof data;
    record.registerData[1] = data;
    record.registerDataLength[1] = 0;
    RawPeer peer;
    ASSERT_TRUE(AwaitEngines(1));
    peer.Send(BatchOf({record, EndRecord(4)}));
    ASSERT_TRUE(PumpUntil([] { return Calls().atoms.size() == 2; }));
    const SeenAtom& seen = Calls().atoms[0];
    EXPECT_EQ(seen.eventKind, (uint32_t)ATOM_EVENT_RAN);
    EXPECT_EQ(seen.streamId, 4u);
    EXPECT_EQ(seen.protocol, 5);
    EXPECT_EQ(seen.atom, 6);
    EXPECT_EQ(seen.argument, (std::vector<uint8_t>{'x', 'y', 'z'}));
    EXPECT_TRUE(seen.zeroBehind);
    EXPECT_EQ(seen.lValue, -12);
    EXPECT_EQ(seen.registerCount, 2);
    EXPECT_EQ(seen.numbers[0], 41);
    EXPECT_EQ(seen.numbers[1], -2);
    EXPECT_EQ(seen.texts[0], "one");
    EXPECT_EQ(seen.texts[1], "");
    EXPECT_EQ(seen.data[0], (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_TRUE(seen.data[1].empty());
    EXPECT_TRUE(seen.nullBeyondCount);
    EXPECT_NE(seen.engine, 0u);
    EXPECT_EQ(Calls().atoms[1].eventKind, (uint32_t)ATOM_EVENT_STREAM_END); // an end stays one
}

} // namespace
} // namespace linktest

namespace linktest {
namespace {

// Behind a frame the monitor has not shown yet, frames that are only shown gather until 64 KiB
// have gathered since the last write: one byte short they wait for the end of the turn, at 64 KiB
// they are written.
TEST_F(Batches, ShownFramesGatherUntil64KiBAndAreWrittenThen) {
    constexpr size_t kRun = 64 << 10;
    for (size_t gathered : {kRun - 1, kRun}) {
        SCOPED_TRACE(gathered);
        EngineLink link;
        ASSERT_TRUE(PumpUntil([&] {
            link.Poll(); // the monitor's hello
            return link.Attached();
        }));
        link.Debug("first"); // the monitor has nothing to answer yet: written at once
        EXPECT_EQ(link.Unsent(), 0u);
        size_t second = 1000; // two debug frames, each its header and its text
        std::string a(second - kHeaderBytes, 'a'), b(gathered - second - kHeaderBytes, 'b');
        link.Debug(a.c_str());
        EXPECT_EQ(link.Unsent(), second);
        link.Debug(b.c_str());
        EXPECT_EQ(link.Unsent(), gathered < kRun ? gathered : 0u);
        link.SendBatch(); // the end of the engine's turn writes what waits
        EXPECT_EQ(link.Unsent(), 0u);
        ASSERT_TRUE(PumpUntil([] { return Calls().calls.size() == 3; }));
        EXPECT_EQ(Calls().calls[1], "debug " + a);
        EXPECT_EQ(Calls().calls[2], "debug " + b);
        Calls() = Seen{};
    }
}

} // namespace
} // namespace linktest

namespace linktest {
namespace {

// The peak resident size of this process, in bytes.
size_t PeakResident() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// An engine that outruns the monitor for a long trace keeps only what waits to go: what the
// socket has taken is let go while the monitor lags, not only once it has caught up.
TEST_F(Batches, AnEngineThatOutrunsTheMonitorHoldsOnlyWhatWaits) {
    constexpr int kAtoms = 400000; // about 60 MiB of batches
    std::vector<uint8_t> argument(100, 'x');
    size_t seen = 0;
    OnAtom = [&seen](const AtomRecord&) -> uint32_t {
        // The fixture keeps a copy of every record; this test needs only their count.
        if (++seen % 4096 == 0) Calls() = Seen{};
        return ATOM_VERDICT_RUN;
    };
    uint32_t none[16] = {};
    KeldraMonitorNeeds(1, 0, 0, none);
    [[maybe_unused]] size_t before = PeakResident();
    EngineThread engine([&](EngineLink& link) {
        link.Debug("ready"); // once it has been shown, the needs before it have been read
        while (!link.Attached() || link.Unshown())
            link.Poll();
        AtomRecord record = Record(1, 1, 1, argument); // one record, its atom changing
        for (int i = 0; i < kAtoms; ++i) {
            record.atom = (uint16_t)(1 + i % 20);
            link.Atom(record);
        }
        link.SendBatch();
    });
    ASSERT_TRUE(PumpUntil([&] { return seen == (size_t)kAtoms; }, 120000)) << seen << " seen";
    engine.Stop();
    EXPECT_EQ(engine.Counters().shown, (uint64_t)kAtoms);
    // What may wait in the engine is 1 MiB and a batch (then its atoms wait for room); twice that
    // as the buffer grows, and the rest of the process's own, stay far below the trace's 60 MiB.
#ifndef __SANITIZE_ADDRESS__ // which keeps what was freed: the resident size says nothing there
    EXPECT_LT(PeakResident() - before, (size_t)24 << 20);
#endif
    OnAtom = nullptr;
}

} // namespace
} // namespace linktest

namespace linktest {
namespace {

// vexlo asks for the trace, and the link in this thread has read that: its text has been shown,
// and the needs came before the answer.
bool TracedFromHere(EngineLink& link) {
    uint32_t none[16] = {};
    KeldraMonitorNeeds(1, 0, 0, none);
    link.Debug("ready");
    return PumpUntil([&] {
        link.Poll(); // the hello, the needs and the answer to the text
        return link.Attached() && !link.Unshown();
    });
}

// Atoms that gathered behind an unanswered frame are not lost when the engine goes right after
// them: the link writes them as it closes, and vexlo shows them before the engine's end.
TEST_F(Batches, AnEngineThatGoesRightAfterItsAtomsHasThemShown) {
    {
        EngineLink link;
        ASSERT_TRUE(TracedFromHere(link));
        link.Debug("last words"); // written at once; the atoms gather behind it
        for (uint16_t a = 1; a <= 3; ++a)
            link.Atom(Record(2, 1, a));
        ASSERT_GT(link.Unsent(), 0u);
    }
    ASSERT_TRUE(PumpUntil([] { return AttachedEngines() == 0 && Calls().calls.size() >= 6; }));
    EXPECT_EQ(Calls().calls,
              (std::vector<std::string>{"debug ready", "debug last words", "atom 1/1 sid 2",
                                        "atom 1/2 sid 2", "atom 1/3 sid 2", "end sid 2"}));
}

} // namespace
} // namespace linktest

namespace linktest {
namespace {

// A monitor that answers each frame as soon as it comes (here: at once, in the same thread) does
// not make every traced atom go alone: after a write, atoms gather until their batch is full.
TEST_F(Batches, AMonitorThatAnswersAtOnceStillGetsBatches) {
    constexpr int kAtoms = 20000;
    EngineLink link;
    ASSERT_TRUE(TracedFromHere(link));
    AtomRecord record = Record(3, 1, 1);
    uint64_t frames = link.Counters().showFrames;
    for (int i = 0; i < kAtoms; ++i) {
        link.Atom(record);
        if (i % 256 == 255) link.SendBatch(); // the end of the engine's turn
        if (link.Counters().showFrames == frames) continue;
        // Something went: the monitor shows it and answers before the next atom. The atom that
        // found its batch full is the first of the next one.
        frames = link.Counters().showFrames;
        size_t written = link.Unsent() == 0 ? (size_t)i + 1 : (size_t)i;
        ASSERT_TRUE(PumpUntil([&] { return Calls().atoms.size() == written; })) << i;
    }
    link.SendBatch();
    ASSERT_TRUE(PumpUntil([&] { return Calls().atoms.size() == (size_t)kAtoms; }));
    EXPECT_EQ(link.Counters().shown, (uint64_t)kAtoms);
    // A batch a turn, and now and then an atom alone at the start of a turn (when showing the
    // last batch took the monitor a while): about 80, far from the 20000 of an atom a frame.
    EXPECT_LE(link.Counters().showFrames, (uint64_t)kAtoms / 20);
}

} // namespace
} // namespace linktest
